#pragma once
// A session's host on a terminal: message boxes become their text (Info on standard output,
// the others on standard error), the status line and the progress bar become progress output on
// standard error, and with --json every event is also one JSON object per line on standard
// output (the human-readable output then goes to standard error only).
//
// Progress: on a terminal one line per operation, redrawn in place (status, bar, percent, bytes
// moved, rate, time left) and finished when the status changes; it is cut to the terminal's
// width (the rate, the byte count and the bar give way first), so that it never wraps. Elsewhere
// the status text when it changes and a line at every tenth ("Erasing  40%  0:01.2": the
// operation, the share done, the time since it began), so that logs stay readable.
//
// The share shown is the share of the operation's work that is done. For most operations that
// is where the bar stands; Write + Verify's bar (which the window shows as it always has) runs
// through a pre-scan of the image that takes a moment before the first byte goes out, and steps
// over empty blocks at no cost, so there the share and the time left are reckoned from the data
// blocks written out of those the image holds, from the first of them on.
//
// repaint() runs after every byte on the line: it compares a few integers and looks at the
// clock only when the bar moved or every 64th call. Single-threaded, like the session.

#include "cli/view_output.h"
#include "messages/json_line.h"
#include "ops/board_record.h"
#include "ops/flash_session.h"
#include "ops/session_host.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zelvo::cli {

struct OutputSettings {
    bool json = false;     ///< JSON events on stdout, the human-readable output on stderr
    bool terminal = false; ///< stderr is a terminal: progress redrawn in place
    std::FILE* out = stdout;
    std::FILE* err = stderr;
};

class TerminalView final : public SessionHost {
public:
    /// `bytesMoved` gives the bytes moved on the line so far (for byte count and rate). The
    /// output goes to `output` (which must outlive the view), or straight to the streams of
    /// `settings` when null.
    TerminalView(OutputSettings settings, std::function<std::uint64_t()> bytesMoved,
                 ViewOutput* output = nullptr);

    /// The session whose status, progress and reports this view shows; before it runs.
    void attach(FlashSession& session) { session_ = &session; }
    /// Without a session attached: the status of work that runs without one (the image a gang
    /// makes before its boards start), shown as a session's status is, with a bar that stays
    /// at its start. An empty text ends it.
    void showStatus(const std::string& text);
    /// Runs in endProcess before the streams are flushed (the trace file's flush).
    void setBeforeExit(std::function<void()> hook) { beforeExit_ = std::move(hook); }
    /// Gives the write requests made on the port so far: the JSON summary then carries them with
    /// the bytes moved ("write_calls", "line_bytes"), the figure of how the line is driven.
    void setWriteCalls(std::function<std::uint64_t()> writeCalls) {
        writeCalls_ = std::move(writeCalls);
    }

    void reported(const SessionReport& report, const ComposedMessage& box) override;
    void alert(const std::string& text, MessageIcon icon) override;
    /// A note on standard error ("zelvo-cli: note: ..."), and with --json a "notice" event.
    void notice(const std::string& text) override;
    void stateChanged() override;
    void repaint() override;
    void loaderStateChanged(bool running) override;
    void busyChanged(bool busy) override;
    /// endProcess(1).
    [[noreturn]] void cannotGoOn() override;

    /// Finishes the output, flushes standard output, standard error and the hook's files, and
    /// ends the process.
    [[noreturn]] void endProcess(int status);
    /// Whether the loader runs in the chip: the steps that need it may run.
    bool loaderRunning() const { return loaderRunning_; }

    /// A line of the front end's own (a refusal, a note) on standard error.
    void note(const std::string& text);
    /// A step starts: a fatal error inside it still ends with its result event.
    void beginStep(const std::string& step) { runningStep_ = step; }
    /// A step ended: its result event (JSON only).
    void stepResult(const std::string& step, bool ok);
    /// The step that a fatal error or a stop cut short ends as failed (its result event).
    void endRunningStep();
    /// Ends the output of the run: finishes a progress line.
    void finish();
    /// The run's last event (JSON only): what the record of the run holds (summaryEvent).
    void summary(const BoardRecord& record);

private:
    using SteadyClock = std::chrono::steady_clock;

    void statusChanged(const std::string& text);
    /// The attached session's bar; without a session one that never moves.
    const ProgressBar& progressBar() const;
    /// Looks at the bar. `settle`: the operation's output is about to be finished, so a move
    /// not yet reported is reported now, whatever the time.
    void progressTick(bool settle);
    void drawBar(SteadyClock::time_point now, double fraction);
    /// The progress line: status, bar, percent, bytes, rate and time left or taken, as much of
    /// it as the output's width takes.
    std::string barText(SteadyClock::time_point now, double fraction);
    /// The share of the running operation's work done, 0 to 1, from the bar as it stands now;
    /// notes where Write + Verify's data begins.
    double workDone(SteadyClock::time_point now);
    /// What the finished line of the operation shows.
    double finalFraction();
    /// A log line at every tenth of the work: "Erasing  40%  0:01.2".
    void logTenth(SteadyClock::time_point now, double fraction);
    void endBarLine();
    void emitProgress(SteadyClock::time_point now);
    void emit(const JsonLine& line);
    /// The human-readable text, with a line end; on stdout only when `toStdout` and not JSON.
    void printText(const std::string& text, bool toStdout);
    std::string hintAfter(int id);
    /// A box as text; `report` is null for one that is no catalogue report.
    void showBox(const std::string& text, MessageIcon icon, const SessionReport* report);

    OutputSettings settings_;
    std::function<std::uint64_t()> bytesMoved_;
    std::function<std::uint64_t()> writeCalls_;
    std::unique_ptr<ViewOutput> ownOutput_;
    ViewOutput* output_;
    std::function<void()> beforeExit_;
    FlashSession* session_ = nullptr;
    bool loaderRunning_ = false;

    // The running operation: the status line and where it began.
    std::string status_;
    SteadyClock::time_point operationStart_{};
    std::uint64_t operationStartBytes_ = 0;
    // Where the time left is reckoned from: the operation's start, for Write + Verify the
    // moment its first data block goes out.
    SteadyClock::time_point estimateStart_{};
    bool writeVerify_ = false; ///< the operation is Write + Verify
    bool dataStarted_ = false; ///< Write + Verify's pre-scan is over
    int dataBlocks_ = 0;       ///< the blocks of the image that hold data
    double shown_ = 0.0;       ///< the share of the work done, as last seen
    // What the operation's progress line has given way to the terminal's width so far.
    enum class Layout { Full, NoRate, NoBytes, NoBar };
    Layout layout_ = Layout::Full;
    static constexpr std::size_t kFullBar = 24; ///< the bar's cells where there is room
    std::size_t barCells_ = kFullBar;

    // The bar as last seen, and what was last drawn or sent.
    int position_ = 0;
    int lower_ = 0;
    int upper_ = 0;
    double lastMovedFraction_ = 0.0; ///< the last fraction above zero in this operation
    bool messageShown_ = false;      ///< a box came while this status was set
    unsigned calls_ = 0;
    bool barDrawn_ = false;
    SteadyClock::time_point lastDraw_{};
    int lastTenth_ = 0;
    bool progressPending_ = false;
    SteadyClock::time_point lastProgressEvent_{};
    std::string runningStep_;
};

/// The last event of a board's run: "summary" with the chip, clock, port, device, each step's
/// result and deciding message, the run's result and message, its duration and the SHA-256 of
/// the image it programmed or compared (null when none was made).
JsonLine summaryEvent(const BoardRecord& record);
/// The last event of a gang's run: "summary" with the chip, clock, image, the run's result (ok
/// when every board ended OK), its duration, and "boards": each board's port, device, steps,
/// result, message and duration, in the order of the ports.
JsonLine gangSummaryEvent(const std::vector<BoardRecord>& boards, const std::string& result,
                          double seconds);

} // namespace zelvo::cli
