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
// The share shown is the share of the status text's work that the session counts in its
// progress events (steps, bytes or blocks), never the window's bar: it never runs back and
// reaches 100% once, when the work is done. The time left is reckoned from the moment the work's
// total is known (Write + Verify: once the scan of the image found the blocks with data).
//
// repaint() runs after every byte on the line: it looks at the clock every 64th call only.
// Single-threaded, like the session.

#include "cli/view_output.h"
#include "common/json_line.h"
#include "ops/board_record.h"
#include "ops/session_host.h"
#include "run/board_view.h"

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

class TerminalView final : public BoardView {
public:
    /// `bytesMoved` gives the bytes moved on the line so far (for byte count and rate). The
    /// output goes to `output` (which must outlive the view), or straight to the streams of
    /// `settings` when null.
    TerminalView(OutputSettings settings, std::function<std::uint64_t()> bytesMoved,
                 ViewOutput* output = nullptr);

    /// What the end of the run shows: by default its summary event (JSON only).
    void setOnEnded(std::function<void(const BoardRecord&)> hook) { onEnded_ = std::move(hook); }
    /// Whether a stop is told as a "stopped" event of its own (one board; a gang tells it once
    /// for all its boards).
    void setStopEvent(bool own) { stopEvent_ = own; }
    /// Gives the write requests made on the port so far: the JSON summary then carries them with
    /// the bytes moved ("write_calls", "line_bytes"), the figure of how the line is driven.
    void setWriteCalls(std::function<std::uint64_t()> writeCalls) {
        writeCalls_ = std::move(writeCalls);
    }

    void statusChanged(const std::string& status) override;
    void workProgressed(const WorkProgress& progress) override;
    void reported(const SessionReport& report, const ComposedMessage& box) override;
    void alert(const std::string& text, MessageIcon icon) override;
    /// A note on standard error ("zelvo-cli: note: ..."), and with --json a "notice" event.
    void notice(const std::string& text) override;
    void stateChanged() override;
    void repaint() override;
    void loaderStateChanged(bool running) override;
    void busyChanged(bool busy) override;
    /// Ends the process with status 1 (a host outside a board run).
    [[noreturn]] void cannotGoOn() override;

    // ---- The board run's own ----------------------------------------------------------------
    void stepStarted(const Step& step) override { runningStep_ = step.name; }
    void stepEnded(const Step& step, bool ok) override { stepResult(step.name, ok); }
    /// A line of the front end's own (a refusal, a note) on standard error.
    void note(const std::string& text) override;
    void stopped(int request, const std::string& detail) override;
    void cutShort(const std::string& why) override;
    /// The serial number is kept for the run's end: "serial N" on standard output after the
    /// last result (and on the board's line of a gang), "serial" in the JSON result and summary
    /// events from now on.
    void serialTaken(const std::string& value) override { serial_ = value; }
    void ended(const BoardRecord& record) override;
    /// The serial number the board took; empty: none.
    const std::string& serial() const { return serial_; }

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

    /// Looks at the clock for a redraw. `settle`: the operation's output is about to be
    /// finished, so a move not yet sent is sent now, whatever the time.
    void progressTick(bool settle);
    void drawBar(SteadyClock::time_point now, double fraction);
    /// The progress line: status, bar, percent, bytes, rate and time left or taken, as much of
    /// it as the output's width takes.
    std::string barText(SteadyClock::time_point now, double fraction);
    /// A log line at every tenth of the work: "Erasing  40%  0:01.2".
    void logTenth(SteadyClock::time_point now, double fraction);
    void endBarLine();
    void emitProgress(SteadyClock::time_point now);
    void emit(const JsonLine& line);
    /// The human-readable text, with a line end; on stdout only when `toStdout` and not JSON.
    void printText(const std::string& text, bool toStdout);
    /// A box as text; `report` is null for one that is no catalogue report.
    void showBox(const std::string& text, MessageIcon icon, const SessionReport* report);

    OutputSettings settings_;
    std::function<std::uint64_t()> bytesMoved_;
    std::function<std::uint64_t()> writeCalls_;
    std::unique_ptr<ViewOutput> ownOutput_;
    ViewOutput* output_;
    std::function<void(const BoardRecord&)> onEnded_;
    bool stopEvent_ = true;
    std::string serial_;

    // The running operation: the status line and where it began.
    std::string status_;
    SteadyClock::time_point operationStart_{};
    std::uint64_t operationStartBytes_ = 0;
    // Where the time left is reckoned from: the moment the work's total became known.
    SteadyClock::time_point estimateStart_{};
    bool totalKnown_ = false;
    WorkProgress work_;  ///< as the session last told it
    double shown_ = 0.0; ///< the share of the work done, as last seen
    // What the operation's progress line has given way to the terminal's width so far.
    enum class Layout { Full, NoRate, NoBytes, NoBar };
    Layout layout_ = Layout::Full;
    static constexpr std::size_t kFullBar = 24; ///< the bar's cells where there is room
    std::size_t barCells_ = kFullBar;

    // What was last drawn or sent.
    unsigned calls_ = 0;
    bool barDrawn_ = false;
    SteadyClock::time_point lastDraw_{};
    int lastTenth_ = 0;
    bool progressPending_ = false;
    SteadyClock::time_point lastProgressEvent_{};
    std::string runningStep_;
};

/// The last event of a board's run: "summary" with the chip, clock, port, device, each step's
/// result and deciding message, the run's result and message, the deciding step, box, detail
/// and address (as the record has them), what of the write file its image left out
/// ("left_out", as the record has it), why its record line could not be written
/// ("record_error", null when it was), its duration and the SHA-256 of the image it programmed
/// or compared (null when none was made).
JsonLine summaryEvent(const BoardRecord& record);
/// The last event of a gang's run: "summary" with the chip, clock, image, the run's result (ok
/// when every board ended OK), its duration, and "boards": each board's port, device, steps,
/// result, message, left_out and duration, in the order of the ports, with the "serial" of each
/// board whose entry in `serials` (in the same order) is not empty.
JsonLine gangSummaryEvent(const std::vector<BoardRecord>& boards, const std::string& result,
                          double seconds, const std::vector<std::string>& serials = {});

} // namespace zelvo::cli
