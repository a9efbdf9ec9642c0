#include "cli/terminal_view.h"

#include "chipdef/chip_params.h"
#include "platform/stop_signals.h"
#include "platform/text.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace zelvo::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(80);
constexpr auto kProgressEventInterval = std::chrono::milliseconds(100);
constexpr unsigned kClockCheckCalls = 64; // a power of two
/// A narrower bar says too little to be worth its room: the figures come first.
constexpr std::size_t kNarrowestBar = 10;
/// The room a time takes ("  0:12 left").
constexpr std::size_t kTimeRoom = 11;
/// Seconds of work before a time left is shown: the first moments say little about the rest.
constexpr double kEstimateAfter = 1.0;

const char* severityName(Severity severity) {
    switch (severity) {
    case Severity::Info:
        return "info";
    case Severity::Error:
        return "error";
    case Severity::Fatal:
    case Severity::FatalInOperation:
        return "fatal";
    }
    return "error";
}

const char* outcomeName(Outcome outcome) {
    switch (outcome) {
    case Outcome::Ok:
        return "ok";
    case Outcome::Ng:
        return "ng";
    case Outcome::None:
        return "none";
    }
    return "none";
}

/// "m:ss", or "h:mm:ss" from an hour on.
std::string clockText(double seconds) {
    const auto total = static_cast<long long>(std::lround(std::max(0.0, seconds)));
    char buffer[32];
    if (total >= 3600) {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                      total % 60);
    } else {
        std::snprintf(buffer, sizeof buffer, "%lld:%02lld", total / 60, total % 60);
    }
    return buffer;
}

/// "m:ss.s", for the log lines, where the first seconds of an operation matter too.
std::string tenthsClockText(double seconds) {
    const auto tenths = static_cast<long long>(std::max(0.0, seconds) * 10);
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld.%lld", tenths / 600, tenths / 10 % 60,
                  tenths % 10);
    return buffer;
}

/// The whole tenths or hundredths of `fraction`: 29 of 100 blocks is 29%, not 28 (0.29 * 100 is
/// a hair below 29 in floating point).
int whole(double fraction, int parts) {
    return static_cast<int>(fraction * parts + 1e-9);
}

double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

JsonLine& textOrNull(JsonLine& line, std::string_view key, const std::string& text) {
    return text.empty() ? line.nullField(key) : line.field(key, text);
}

JsonLine& idOrNull(JsonLine& line, std::string_view key, const std::optional<int>& id) {
    return id ? line.field(key, *id) : line.nullField(key);
}

double milliseconds(double seconds) {
    return std::round(seconds * 1000) / 1000;
}

/// What a summary tells of one board: port, device, steps, result, message, duration.
JsonLine& boardFields(JsonLine& line, const BoardRecord& record) {
    line.field("port", record.port);
    textOrNull(line, "device", record.device);
    std::vector<JsonLine> steps;
    for (const StepRecord& step : record.steps) {
        JsonLine item;
        item.field("step", step.step).field("result", resultName(step.result));
        steps.push_back(idOrNull(item, "id", step.id));
    }
    line.field("steps", steps).field("result", resultName(record.result));
    idOrNull(line, "id", record.id);
    textOrNull(line, "message", record.message);
    textOrNull(line, "step", record.step);
    textOrNull(line, "box", record.box);
    textOrNull(line, "detail", record.detail);
    if (record.address) {
        line.field("address", addressText(*record.address));
    } else {
        line.nullField("address");
    }
    leftOutField(line, record);
    line.field("read_back", record.readBack);
    // The board is as its result says; its record line is what this tells of (null: written,
    // or no record file).
    textOrNull(line, "record_error", record.recordError);
    return line.field("seconds", milliseconds(record.seconds));
}

} // namespace

TerminalView::TerminalView(OutputSettings settings, std::function<std::uint64_t()> bytesMoved,
                           ViewOutput* output)
    : settings_(settings), bytesMoved_(std::move(bytesMoved)),
      ownOutput_(output == nullptr ? std::make_unique<DirectOutput>(settings.out, settings.err)
                                   : nullptr),
      output_(output == nullptr ? ownOutput_.get() : output) {}

// ---- Status and progress --------------------------------------------------------------------

void TerminalView::stateChanged() {}

void TerminalView::statusChanged(const std::string& text) {
    if (!status_.empty()) {
        // The work as last told, then the line of the operation that ends.
        if (settings_.json && progressPending_) {
            emitProgress(SteadyClock::now());
        }
        logTenth(SteadyClock::now(), shown_);
    }
    endBarLine();
    const auto now = SteadyClock::now();
    status_ = text;
    if (settings_.json) {
        emit(JsonLine().field("event", "status").field("text", status_));
    }
    work_ = WorkProgress{};
    totalKnown_ = false;
    operationStart_ = now;
    estimateStart_ = now;
    operationStartBytes_ = bytesMoved_();
    layout_ = Layout::Full;
    barCells_ = kFullBar;
    shown_ = 0.0;
    lastTenth_ = 0;
    progressPending_ = false;
    if (status_.empty()) {
        return;
    }
    if (settings_.terminal) {
        drawBar(now, shown_);
    } else {
        output_->line(settings_.err, std::string(trimmed(status_)));
    }
}

void TerminalView::workProgressed(const WorkProgress& progress) {
    if (status_.empty()) {
        return;
    }
    const bool rangeChanged = progress.bar.lower != work_.bar.lower ||
                              progress.bar.upper != work_.bar.upper ||
                              progress.total != work_.total;
    work_ = progress;
    const auto now = SteadyClock::now();
    if (!totalKnown_ && progress.total > 0) {
        // The time left counts from here: before, the work had no measure (a scan of the image).
        totalKnown_ = true;
        estimateStart_ = now;
    }
    shown_ = std::max(shown_, progress.fraction());
    logTenth(now, shown_);
    if (settings_.json) {
        progressPending_ = true;
        if (rangeChanged || now - lastProgressEvent_ >= kProgressEventInterval) {
            emitProgress(now);
        }
    }
    if (settings_.terminal && now - lastDraw_ >= kRedrawInterval) {
        drawBar(now, shown_);
    }
}

void TerminalView::repaint() {
    if (status_.empty()) {
        return;
    }
    progressTick(false);
}

void TerminalView::progressTick(bool settle) {
    if (!settle && (++calls_ & (kClockCheckCalls - 1)) != 0) {
        return;
    }
    const auto now = SteadyClock::now();
    if (progressPending_ && (settle || now - lastProgressEvent_ >= kProgressEventInterval)) {
        emitProgress(now);
    }
    if (!settle && settings_.terminal && now - lastDraw_ >= kRedrawInterval) {
        drawBar(now, shown_);
    }
}

void TerminalView::logTenth(SteadyClock::time_point now, double fraction) {
    const int tenth = whole(fraction, 10);
    if (!settings_.terminal && tenth > lastTenth_) {
        output_->line(settings_.err, std::string(trimmed(status_)) + "  " +
                                         std::to_string(tenth * 10) + "%  " +
                                         tenthsClockText(secondsBetween(operationStart_, now)));
    }
    lastTenth_ = std::max(lastTenth_, tenth);
}

void TerminalView::emitProgress(SteadyClock::time_point now) {
    emit(JsonLine()
             .field("event", "progress")
             .field("position", work_.bar.position)
             .field("lower", static_cast<int>(work_.bar.lower))
             .field("upper", static_cast<int>(work_.bar.upper))
             .field("done", work_.done)
             .field("total", work_.total)
             .field("percent", whole(shown_, 100))
             .field("bytes", static_cast<std::int64_t>(bytesMoved_() - operationStartBytes_)));
    progressPending_ = false;
    lastProgressEvent_ = now;
}

void TerminalView::drawBar(SteadyClock::time_point now, double fraction) {
    output_->drawProgress(barText(now, fraction));
    barDrawn_ = true;
    lastDraw_ = now;
}

std::string TerminalView::barText(SteadyClock::time_point now, double fraction) {
    const std::string name(trimmed(status_));
    const std::size_t columns = output_->progressColumns();
    const double elapsed = secondsBetween(operationStart_, now);
    const std::uint64_t bytes = bytesMoved_() - operationStartBytes_;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%3d%%", whole(fraction, 100));
    const std::string percent = buffer;
    const std::string byteCount = "  " + std::to_string(bytes) + " bytes";
    std::string rate;
    if (elapsed >= 0.5) {
        std::snprintf(buffer, sizeof buffer, "  %.0f B/s", static_cast<double>(bytes) / elapsed);
        rate = buffer;
    }
    std::string time;
    const double working = secondsBetween(estimateStart_, now);
    if (fraction >= 1.0) {
        time = "  in " + clockText(elapsed);
    } else if (fraction >= 0.01 && working >= kEstimateAfter) {
        time = "  " + clockText(working * (1.0 - fraction) / fraction) + " left";
    }

    const std::size_t nameWidth = displayWidth(name);
    // The columns the line takes besides the cells of its bar. The time's room is kept from the
    // start, so that the bar does not shrink when the first estimate comes.
    const std::size_t timeRoom = std::max(time.size(), kTimeRoom);
    const auto around = [&](bool withBytes, bool withRate) {
        return nameWidth + 4 + percent.size() + (withBytes ? byteCount.size() : 0) +
               (withRate ? rate.size() : 0) + timeRoom;
    };
    const auto fits = [&](bool withBytes, bool withRate, std::size_t cells) {
        return around(withBytes, withRate) + cells <= columns;
    };
    const auto withBar = [&](bool withBytes, bool withRate) {
        barCells_ = std::min(barCells_, columns - around(withBytes, withRate));
        const auto filled = std::min(
            barCells_, static_cast<std::size_t>(fraction * static_cast<double>(barCells_)));
        return name + " [" + std::string(filled, '#') + std::string(barCells_ - filled, '.') +
               "] " + percent + (withBytes ? byteCount : "") + (withRate ? rate : "") + time;
    };
    // What gives way as the terminal narrows: the rate, then the bar down to its narrowest, the
    // byte count, the bar, and at last the end of the status text. What gave way stays away
    // until the operation ends, so that the line does not jump about as its figures change.
    if (layout_ == Layout::Full && fits(true, true, barCells_)) {
        return withBar(true, true);
    }
    if (layout_ <= Layout::NoRate && fits(true, false, kNarrowestBar)) {
        layout_ = Layout::NoRate;
        return withBar(true, false);
    }
    if (layout_ <= Layout::NoBytes && fits(false, false, kNarrowestBar)) {
        layout_ = Layout::NoBytes;
        return withBar(false, false);
    }
    layout_ = Layout::NoBar;
    // Single blanks between the figures now: every column counts.
    const std::string figures = " " + percent + (time.empty() ? "" : " " + time.substr(2));
    return nameWidth + figures.size() <= columns || figures.size() >= columns
               ? fitToColumns(name + figures, columns)
               : fitToColumns(name, columns - figures.size()) + figures;
}

void TerminalView::endBarLine() {
    if (!barDrawn_) {
        return;
    }
    output_->finishProgress(barText(SteadyClock::now(), shown_));
    barDrawn_ = false;
}

// ---- Message boxes --------------------------------------------------------------------------

void TerminalView::printText(const std::string& text, bool toStdout) {
    std::FILE* stream = toStdout && !settings_.json ? settings_.out : settings_.err;
    // The line end is the output's to add: a text that ends with one gets no second.
    output_->line(stream,
                  !text.empty() && text.back() == '\n' ? text.substr(0, text.size() - 1) : text);
}

void TerminalView::reported(const SessionReport& report, const ComposedMessage& box) {
    showBox(box.text, box.icon, &report);
}

void TerminalView::alert(const std::string& text, MessageIcon icon) {
    showBox(text, icon, nullptr);
}

void TerminalView::showBox(const std::string& text, MessageIcon icon, const SessionReport* report) {
    if (!status_.empty()) {
        progressTick(true); // the work as the box shows it
    }
    endBarLine();
    const bool info =
        report != nullptr ? report->severity == Severity::Info : icon == MessageIcon::Information;
    // The texts are the window's too; the command line puts its label in front.
    const std::string hint =
        report != nullptr && !report->hint.empty() ? "hint: " + report->hint : std::string();
    if (settings_.json) {
        JsonLine line;
        line.field("event", "message");
        if (report != nullptr) {
            line.field("id", report->id)
                .field("severity", severityName(report->severity))
                .field("outcome", outcomeName(report->outcome));
        } else {
            line.nullField("id")
                .field("severity", info ? "info" : "error")
                .field("outcome", "none");
        }
        line.field("text", text);
        if (report != nullptr && !report->detail.empty()) {
            line.field("detail", report->detail);
        }
        if (!hint.empty()) {
            line.field("hint", hint);
        }
        emit(line);
    }
    printText(text, info);
    if (!hint.empty()) {
        printText(hint, false);
    }
}

void TerminalView::notice(const std::string& text) {
    if (settings_.json) {
        emit(JsonLine().field("event", "notice").field("text", text));
    }
    note("note: " + text);
}

// ---- The rest -------------------------------------------------------------------------------

void TerminalView::loaderStateChanged(bool) {}

void TerminalView::busyChanged(bool) {}

void TerminalView::note(const std::string& text) {
    endBarLine();
    output_->line(settings_.err, "zelvo-cli: " + text);
}

void TerminalView::stepResult(const std::string& step, bool ok) {
    runningStep_.clear();
    if (settings_.json) {
        JsonLine line;
        line.field("event", "result").field("step", step).field("ok", ok);
        if (!serial_.empty()) {
            line.field("serial", serial_);
        }
        emit(line);
    }
}

void TerminalView::endRunningStep() {
    if (!runningStep_.empty()) {
        const std::string step = runningStep_; // stepResult clears it
        stepResult(step, false);
    }
}

void TerminalView::emit(const JsonLine& line) {
    output_->json(line);
}

void TerminalView::finish() {
    if (!status_.empty()) {
        progressTick(true);
    }
    endBarLine();
}

void TerminalView::summary(const BoardRecord& record) {
    if (settings_.json) {
        JsonLine line = summaryEvent(record);
        if (writeCalls_) {
            line.field("line_bytes", bytesMoved_()).field("write_calls", writeCalls_());
        }
        if (!serial_.empty()) {
            line.field("serial", serial_);
        }
        emit(line);
    }
}

void TerminalView::cannotGoOn() {
    finish();
    std::fflush(settings_.out);
    std::fflush(settings_.err);
    std::exit(1);
}

void TerminalView::stopped(int request, const std::string& detail) {
    finish();
    endRunningStep();
    if (settings_.json && stopEvent_) {
        JsonLine line;
        line.field("event", "stopped")
            .field("signal", stopRequestName(request))
            .field("status", 128 + request);
        if (!detail.empty()) {
            line.field("detail", detail);
        }
        emit(line);
    }
    note(std::string("stopped by ") + stopRequestName(request));
    if (!detail.empty()) {
        note(detail);
    }
}

void TerminalView::cutShort(const std::string& why) {
    finish();
    endRunningStep(); // the fatal error ends the step and the run
    if (!why.empty()) {
        note(why);
    }
}

void TerminalView::ended(const BoardRecord& record) {
    finish();
    if (!serial_.empty() && !onEnded_) {
        printText("serial " + serial_, true);
    }
    if (onEnded_) {
        onEnded_(record);
    } else {
        summary(record);
    }
}

JsonLine summaryEvent(const BoardRecord& record) {
    JsonLine line;
    line.field("event", "summary").field("chip", record.chip);
    textOrNull(line, "clock", record.clock);
    boardFields(line, record);
    return textOrNull(line, "image_sha256", record.imageSha256);
}

JsonLine gangSummaryEvent(const std::vector<BoardRecord>& boards, const std::string& result,
                          double seconds, const std::vector<std::string>& serials) {
    JsonLine line;
    line.field("event", "summary");
    std::string chip;
    std::string clock;
    std::string image;
    std::vector<JsonLine> items;
    for (std::size_t i = 0; i < boards.size(); ++i) {
        const BoardRecord& board = boards[i];
        chip = board.chip;
        clock = board.clock;
        if (image.empty()) {
            image = board.imageSha256; // one image for every board
        }
        JsonLine item;
        boardFields(item, board);
        if (i < serials.size() && !serials[i].empty()) {
            item.field("serial", serials[i]);
        }
        items.push_back(item);
    }
    textOrNull(line, "chip", chip);
    textOrNull(line, "clock", clock);
    textOrNull(line, "image_sha256", image);
    return line.field("result", result)
        .field("seconds", milliseconds(seconds))
        .field("boards", items);
}

} // namespace zelvo::cli
