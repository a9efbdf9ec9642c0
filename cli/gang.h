#pragma once
// Gang programming: the same steps on several boards at once, one flashing session per port on a
// thread of its own. The image is made once, before the boards start, and every board reads that
// one checked copy. A board that fails does not stop the others; a stop request stops them all.
//
// Output: every line of a board starts with its port ("COM2: "). On a terminal the bottom lines
// show one progress line per board, redrawn in place, with the finished lines and messages
// scrolling above them; when the terminal has too few rows for that, each bottom line shows a
// group of boards side by side, and when not even that fits (or the terminal is too narrow), the
// boards' lines come as in a log. Elsewhere the boards' lines come one after the other as they
// happen. At the end a table: port, result, the deciding message, the time taken. With --json
// every event carries the port (null for the run's own: the image, the stop), each board ends
// with a "board" event, and the run with one "summary" that lists every board.

#include "cli/terminal_view.h"
#include "cli/view_output.h"
#include "ops/board_record.h"
#include "ops/flash_session.h"
#include "platform/stop_signals.h"
#include "run/serial_numbers.h"
#include "run/step.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zelvo::cli {

/// The terminal (or log) that the boards of a gang share. Thread-safe.
class GangConsole {
public:
    /// How the boards' progress shows on a terminal.
    enum class Form {
        Lines,     ///< one line per board
        Condensed, ///< a line per group of boards, side by side
        Log,       ///< none drawn in place: the boards' lines as in a log
    };

    /// `ports` as the user gave them, in order; `columns` and `rows` are the terminal's size
    /// (`rows` 0: as many as there are boards). The block drawn in place always fits the
    /// terminal with the cursor's row below it, or none is drawn: a block taller than the
    /// terminal could not be gone back over, and each redraw would leave a copy of it behind.
    GangConsole(OutputSettings settings, std::vector<std::string> ports, int columns, int rows = 0);
    GangConsole(const GangConsole&) = delete;
    GangConsole& operator=(const GangConsole&) = delete;

    /// Board `index`'s output.
    ViewOutput& board(std::size_t index) { return boards_[index]; }
    /// The settings the boards' views take: in the log form those of a log, so that the views
    /// write a line at every tenth of their work in place of a progress line.
    const OutputSettings& settings() const { return settings_; }
    Form form() const { return form_; }
    /// The line board `index` shows at the bottom when no progress is drawn.
    void setBoardState(std::size_t index, const std::string& text);
    /// A line of the gang's own, without a port.
    void line(std::FILE* stream, const std::string& text);
    /// Removes the progress lines from the terminal, for what comes after the boards.
    void close();

private:
    class BoardOutput final : public ViewOutput {
    public:
        BoardOutput(GangConsole& console, std::size_t index) : console_(console), index_(index) {}
        void line(std::FILE* stream, const std::string& text) override;
        void json(const JsonLine& event) override;
        void drawProgress(const std::string& text) override;
        void finishProgress(const std::string& text) override;
        std::size_t progressColumns() override;

    private:
        GangConsole& console_;
        std::size_t index_;
    };

    /// Under the lock: writes `text`, each of its lines prefixed with board `index`'s port,
    /// above the progress lines.
    void printLocked(std::FILE* stream, const std::string& prefix, const std::string& text);
    void eraseLocked();
    void drawLocked();
    /// The columns of a board's progress text: the line's or its cell's, less its port.
    std::size_t textColumnsOf(std::size_t index) const;

    OutputSettings settings_;
    std::vector<std::string> ports_;
    std::vector<std::string> prefixes_; ///< "COM2: ", for the lines of the log
    std::vector<std::string> padded_; ///< the prefixes padded to one width, for the progress lines
    std::vector<std::string> live_;
    std::vector<BoardOutput> boards_;
    std::size_t columns_;
    Form form_ = Form::Lines;
    std::size_t perLine_ = 1;     ///< boards side by side on one line
    std::size_t cellColumns_ = 0; ///< the columns of each board's cell, its port included
    std::mutex mutex_;
    int drawn_ = 0; ///< progress lines now on the terminal, the cursor below the last
    bool closed_ = false;
};

/// One board's outcome, for the end table.
struct BoardOutcome {
    std::string port;
    RecordResult result = RecordResult::Failed;
    std::optional<int> id;
    std::string message;
    double seconds = 0.0;
    /// The step that decided a board that did not end OK (empty: none, or the board is OK).
    std::string step;
    std::string detail;                   ///< the deciding message's detail line
    std::optional<std::uint32_t> address; ///< where the step went wrong, when known
    std::string recordError; ///< why the board's record line was not written; empty: it was
};

/// The outcome of the board that `record` tells of, after `seconds`.
BoardOutcome outcomeOf(const BoardRecord& record, double seconds);

/// The end table: a header, then a line per board. A board that did not end OK names the step
/// that decided it, its message with the box's detail line and where it went wrong; a board
/// whose record line could not be written says so; the serial number a board took (`serials`,
/// in the order of the boards; empty for none) follows its message.
std::string outcomeTable(const std::vector<BoardOutcome>& outcomes,
                         const std::vector<std::string>& serials = {});

/// Exit statuses of a run of steps, beside 0 (every board OK and recorded) and 128 + a stop
/// request's number.
inline constexpr int kExitBoardFailed = 1;
/// Every board ended OK, but a record line could not be written at the end.
inline constexpr int kExitNotRecorded = 3;
/// The exit status of a run: a stop first (128 + `stopRequest`), then a board that failed, then
/// a record line that was not written.
int runExitStatus(int stopRequest, bool allOk, bool allRecorded);

/// The most ports of one gang: every board and the image's maker note their folders for a
/// second stop request.
inline constexpr std::size_t kMaxGangPorts = kMaxStopFolders - 1;

/// What a gang run is given.
struct GangPlan {
    std::vector<Step> steps;
    std::vector<std::string> ports;   ///< as given
    std::vector<std::string> devices; ///< the devices they name, absolute
    std::optional<std::string> tracePath;
    std::optional<std::string> recordPath;
    OutputSettings output;
    SessionConfig sessionConfig;
    /// What every board works on; the port number is the board's own.
    SessionSelection selection;
    /// The COM list index of each port, -1 for a device path.
    std::vector<int> comIndexes;
    /// What every board's record starts with (time, host, version, tool, chip, clock).
    BoardRecord recordBase;
    /// --allow-outside: BoardPlan::allowDataOutsideFlash of every board.
    bool allowDataOutsideFlash = false;
    /// Where every board's result goes when the run ends (the rounds of --repeat count them);
    /// nullptr: nowhere.
    std::vector<RecordResult>* boardResults = nullptr;
    /// The boards' serial numbers (BoardPlan::serials, shared by every board); null: none.
    SerialAllocator* serials = nullptr;
    std::uint32_t serialAddress = 0;
};

/// Runs the gang; the exit status as runExitStatus gives it: 0 when every board ended OK and
/// was recorded, 128 + the request's number after a stop request, 1 when a board failed, 3 when
/// a record line could not be written.
int runGang(const GangPlan& plan);

} // namespace zelvo::cli
