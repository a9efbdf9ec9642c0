#pragma once
// What a flashing session tells the front end that drives it: the window's controller, the
// command line's board run, a gang runner or a test. Every call comes on the session's own
// thread, while one of its operations runs. Everything a host needs comes with the calls as typed
// events: which operation runs, its progress in work units, the reports with their hints, the
// status text, the loader's state and each operation's result.

#include "messages/catalogue.h"
#include "messages/severity.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelvo {

/// The operations of the window's buttons, Copy, and Verify, which has no button: the command
/// line's check of what Write + Verify wrote.
enum class Operation { Download, Erase, BlankCheck, WriteVerify, ReadCompare, Auto, Verify, Copy };

/// The operation's name as the command line spells its step ("blank-check").
std::string_view operationName(Operation operation);

/// One report of a session: a catalogue message, how it was shown, and its detail line.
struct SessionReport {
    int id;
    Severity severity;
    Outcome outcome;
    std::string detail; ///< the detail line of the box, empty for none
    /// What to check after it, in the session's language (reportHint); empty for none.
    std::string hint{};
    /// An operation's success: an information box with "OK !!".
    bool isSuccess() const { return severity == Severity::Info && outcome == Outcome::Ok; }
    bool isFatal() const {
        return severity == Severity::Fatal || severity == Severity::FatalInOperation;
    }
};

/// The report that decides an operation that made `reports` from index `from` on: the first
/// error, fatal error or NG result, else the last report; nullopt when it made none.
std::optional<std::size_t> decidingReport(const std::vector<SessionReport>& reports,
                                          std::size_t from);

/// An operation starts: one of the buttons' own, or a part of Auto (`fromAuto`).
struct OperationStart {
    Operation operation;
    bool fromAuto = false;
};

/// What an operation's work is counted in.
enum class WorkUnit {
    Steps,  ///< the steps of an exchange or a wait (the download, erase, blank check)
    Bytes,  ///< bytes read back, compared or copied
    Blocks, ///< 512-byte blocks written or read back
};

/// The window's progress control as it stands: 16-bit bounds, a position that may lie outside
/// them and starts over past the upper bound.
struct BarState {
    int position = 0;
    std::uint16_t lower = 0;
    std::uint16_t upper = 100;
    bool operator==(const BarState&) const = default;
};

/// How far the work of the status text now shown has come. `done` never goes back while the
/// status stays, and reaches `total` once the work is done; `total` is 0 while it is not known
/// yet (Write + Verify's look at the image for the blocks that hold data).
struct WorkProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    WorkUnit unit = WorkUnit::Steps;
    BarState bar;
    /// The share done, 0 to 1; 0 while the total is not known.
    double fraction() const {
        return total == 0
                   ? 0.0
                   : static_cast<double>(done > total ? total : done) / static_cast<double>(total);
    }
};

/// How an operation ended.
enum class OperationOutcome {
    Ok,      ///< its " OK !!" box
    Ng,      ///< its " NG !!" box (Blank Check of a flash not blank, a comparison that differs)
    Failed,  ///< an error or a fatal error (the report says which)
    Refused, ///< refused before anything went on the line (no write file, a chip value)
    Stopped, ///< a stop request ended it
};

/// What an operation ended with.
struct OperationResult {
    Operation operation = Operation::Download;
    OperationOutcome outcome = OperationOutcome::Failed;
    /// The report that decided it: the first error, fatal error or NG result, else the last
    /// report; none when it made none (a stop before its first report).
    std::optional<SessionReport> report;
    /// Where it went wrong when that is known: the first differing address of a comparison.
    std::optional<std::uint32_t> address;
    /// A fatal report ended it: the session has closed its link, the loader is gone.
    bool fatal = false;
    /// The stop request's number (a signal's) when it was stopped.
    int stopRequest = 0;
    /// It read the flash back and compared it with the image, whatever the comparison found.
    bool readBack = false;
    bool ok() const { return outcome == OperationOutcome::Ok; }
};

/// Thrown by a host from any of its calls to end the running operation at once (a stop request
/// of the user): the session's run() catches it and ends with OperationOutcome::Stopped.
struct OperationStopped {
    int request;
};
/// Thrown by a host's cannotGoOn() that keeps its process running (the command line's board
/// run): run() catches it and ends with the fatal report.
struct SessionCannotGoOn {};

class SessionHost {
public:
    virtual ~SessionHost() = default;
    /// An operation starts.
    virtual void operationStarted(const OperationStart&) {}
    /// The status text now shown changed to `status` (empty: none); its work starts at nothing.
    virtual void statusChanged(const std::string& /*status*/) {}
    /// The work of the status text moved on, or the window's bar moved.
    virtual void workProgressed(const WorkProgress&) {}
    /// An operation ended (after its last report).
    virtual void operationEnded(const OperationResult&) {}
    /// A report, and its box composed in the session's language. Returns once the user has
    /// seen it (a modal box) or it is written out.
    virtual void reported(const SessionReport& report, const ComposedMessage& box) = 0;
    /// A box that is no catalogue report (a file Copy cannot create).
    virtual void alert(const std::string& text, MessageIcon icon) = 0;
    /// A note that the user should read but that stops nothing.
    virtual void notice(const std::string& text) = 0;
    /// The status text (and with it what goes with the status: the progress bar) changed:
    /// show it at the next paint.
    virtual void stateChanged() = 0;
    /// Paint now, without taking input. Called after every byte on the line: keep it cheap.
    virtual void repaint() = 0;
    /// The loader runs in the chip (`running`, after a download) or the download failed and the
    /// link is closed.
    virtual void loaderStateChanged(bool running) = 0;
    /// The busy pointer on or off (the session counts the levels).
    virtual void busyChanged(bool busy) = 0;
    /// A fatal report was made: the session cannot go on. The session has shown it, deleted its
    /// working files and closed its link. The window ends the process, the command line exits,
    /// a gang runner throws to end that board's run; it never returns to the session. The
    /// session's link is closed from then on: a host that keeps the session must take the
    /// loader as gone, as after loaderStateChanged(false).
    [[noreturn]] virtual void cannotGoOn() = 0;
};

} // namespace zelvo
