#include "cli/terminal_view.h"

#include "chipdef/flash_walk.h"
#include "cli/gang.h"
#include "ops/report_hint.h"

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

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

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

/// Whether `status` is Write + Verify's, on its own or within the automatic sequence.
bool isWriteVerifyStatus(const std::string& status, Language language) {
    const std::string_view text = catalogueText(msg::WritingVerifying, language);
    return status.size() >= text.size() &&
           std::string_view(status).substr(status.size() - text.size()) == text;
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
        item.field("step", step.step).field("result", step.result);
        steps.push_back(idOrNull(item, "id", step.id));
    }
    line.field("steps", steps).field("result", record.result);
    idOrNull(line, "id", record.id);
    textOrNull(line, "message", record.message);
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

void TerminalView::stateChanged() {
    if (session_ != nullptr && session_->status() != status_) {
        statusChanged(session_->status());
    }
}

void TerminalView::showStatus(const std::string& text) {
    if (session_ == nullptr && text != status_) {
        statusChanged(text);
    }
}

const ProgressBar& TerminalView::progressBar() const {
    static const ProgressBar still;
    return session_ != nullptr ? session_->progress() : still;
}

void TerminalView::statusChanged(const std::string& text) {
    if (!status_.empty()) {
        const ProgressBar& bar = progressBar();
        const double final = finalFraction();
        if (settings_.json) {
            // The bar as last seen, then as the operation left it.
            if (progressPending_) {
                emitProgress(SteadyClock::now());
            }
            if (bar.GetPosition() != position_ || bar.lower() != lower_ || bar.upper() != upper_) {
                position_ = bar.GetPosition();
                lower_ = bar.lower();
                upper_ = bar.upper();
                shown_ = final;
                emitProgress(SteadyClock::now());
            }
        }
        logTenth(SteadyClock::now(), final);
    }
    endBarLine();
    const auto now = SteadyClock::now();
    status_ = text;
    messageShown_ = false;
    if (settings_.json) {
        emit(JsonLine().field("event", "status").field("text", status_));
    }
    const ProgressBar& bar = progressBar();
    position_ = bar.GetPosition();
    lower_ = bar.lower();
    upper_ = bar.upper();
    lastMovedFraction_ = 0.0;
    operationStart_ = now;
    estimateStart_ = now;
    operationStartBytes_ = bytesMoved_();
    writeVerify_ = session_ != nullptr && !status_.empty() &&
                   isWriteVerifyStatus(status_, session_->language());
    dataStarted_ = false;
    dataBlocks_ = 0;
    layout_ = Layout::Full;
    barCells_ = kFullBar;
    shown_ = workDone(now);
    lastTenth_ = whole(shown_, 10);
    if (status_.empty()) {
        return;
    }
    if (settings_.terminal) {
        drawBar(now, shown_);
    } else {
        output_->line(settings_.err, trimmed(status_));
    }
}

void TerminalView::repaint() {
    if (session_ == nullptr || status_.empty()) {
        return;
    }
    progressTick(false);
}

void TerminalView::progressTick(bool settle) {
    const ProgressBar& bar = progressBar();
    const int position = bar.GetPosition();
    const bool rangeChanged = bar.lower() != lower_ || bar.upper() != upper_;
    const bool moved = rangeChanged || position != position_;
    if (!moved && !settle && (++calls_ & (kClockCheckCalls - 1)) != 0) {
        return;
    }
    const auto now = SteadyClock::now();
    if (moved) {
        position_ = position;
        lower_ = bar.lower();
        upper_ = bar.upper();
        shown_ = workDone(now);
        if (shown_ > 0.0) {
            lastMovedFraction_ = shown_;
        }
        logTenth(now, shown_);
        if (settings_.json) {
            progressPending_ = true;
        }
    }
    if (progressPending_ &&
        (settle || rangeChanged || now - lastProgressEvent_ >= kProgressEventInterval)) {
        emitProgress(now);
    }
    if (!settle && settings_.terminal && now - lastDraw_ >= kRedrawInterval) {
        drawBar(now, shown_);
    }
}

double TerminalView::workDone(SteadyClock::time_point now) {
    const ProgressBar& bar = progressBar();
    if (!writeVerify_) {
        return bar.fraction();
    }
    // Write + Verify: one step per block of the pre-scan, then one per block of the walk.
    const int blocks = session_->selection().chip.FlashSize / kBlockBytes;
    const int scanned = std::min(blocks, kMaxBlocks);
    if (scanned <= 0 || bar.lower() != 0 || bar.upper() != progressBound(2LL * blocks)) {
        return 0.0; // the range is not set yet: the bar is still the last operation's
    }
    const int position = bar.GetPosition();
    if (position < scanned) {
        return 0.0; // the pre-scan, or the bar put back at the end
    }
    const auto table = session_->BlockTable.begin();
    if (!dataStarted_) {
        // The pre-scan is over and the walk has come to its first block with data: the table
        // is complete, and the work on the line begins now.
        dataStarted_ = true;
        estimateStart_ = now;
        dataBlocks_ = static_cast<int>(std::count(table, table + scanned, true));
    }
    const int walked = std::min(position - scanned, scanned);
    if (dataBlocks_ == 0) {
        return static_cast<double>(walked) / scanned;
    }
    return static_cast<double>(std::count(table, table + walked, true)) / dataBlocks_;
}

void TerminalView::logTenth(SteadyClock::time_point now, double fraction) {
    const int tenth = whole(fraction, 10);
    if (!settings_.terminal && tenth > lastTenth_) {
        output_->line(settings_.err, trimmed(status_) + "  " + std::to_string(tenth * 10) + "%  " +
                                         tenthsClockText(secondsBetween(operationStart_, now)));
    }
    lastTenth_ = tenth; // a bar that starts over counts its tenths again
}

void TerminalView::emitProgress(SteadyClock::time_point now) {
    emit(JsonLine()
             .field("event", "progress")
             .field("position", position_)
             .field("lower", lower_)
             .field("upper", upper_)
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
    const std::string name = trimmed(status_);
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

double TerminalView::finalFraction() {
    const double current = workDone(SteadyClock::now());
    if (current > 0.0 || lastMovedFraction_ == 0.0) {
        return current;
    }
    // The operation put its bar back to the start before it cleared the status, often before a
    // repaint showed the last step. Every failure shows a box while the status is still set: with
    // one the bar stopped where it was last seen, without one the operation ran to its end.
    return messageShown_ ? lastMovedFraction_ : 1.0;
}

void TerminalView::endBarLine() {
    if (!barDrawn_) {
        return;
    }
    output_->finishProgress(barText(SteadyClock::now(), finalFraction()));
    barDrawn_ = false;
}

// ---- Message boxes --------------------------------------------------------------------------

std::string TerminalView::hintAfter(int id) {
    // The texts are the window's too; the command line puts its label in front.
    const std::string hint = session_ != nullptr ? reportHint(*session_, id) : std::string();
    return hint.empty() ? hint : "hint: " + hint;
}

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
    messageShown_ = true;
    if (session_ != nullptr && !status_.empty()) {
        progressTick(true); // the bar as the box shows it
    }
    endBarLine();
    const bool info =
        report != nullptr ? report->severity == Severity::Info : icon == MessageIcon::Information;
    const std::string hint = report != nullptr ? hintAfter(report->id) : std::string();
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

void TerminalView::loaderStateChanged(bool running) {
    loaderRunning_ = running;
}

void TerminalView::busyChanged(bool) {}

void TerminalView::note(const std::string& text) {
    endBarLine();
    output_->line(settings_.err, "zelvo-cli: " + text);
}

void TerminalView::stepResult(const std::string& step, bool ok) {
    runningStep_.clear();
    if (settings_.json) {
        emit(JsonLine().field("event", "result").field("step", step).field("ok", ok));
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
        emit(line);
    }
}

void TerminalView::endProcess(int status) {
    finish();
    endRunningStep(); // the fatal error ends the step and the run
    if (beforeExit_) {
        beforeExit_();
    }
    std::fflush(settings_.out);
    std::fflush(settings_.err);
    std::exit(status);
}

void TerminalView::cannotGoOn() {
    endProcess(1);
}

JsonLine summaryEvent(const BoardRecord& record) {
    JsonLine line;
    line.field("event", "summary").field("chip", record.chip);
    textOrNull(line, "clock", record.clock);
    boardFields(line, record);
    return textOrNull(line, "image_sha256", record.imageSha256);
}

JsonLine gangSummaryEvent(const std::vector<BoardRecord>& boards, const std::string& result,
                          double seconds) {
    JsonLine line;
    line.field("event", "summary");
    std::string chip;
    std::string clock;
    std::string image;
    std::vector<JsonLine> items;
    for (const BoardRecord& board : boards) {
        chip = board.chip;
        clock = board.clock;
        if (image.empty()) {
            image = board.imageSha256; // one image for every board
        }
        JsonLine item;
        items.push_back(boardFields(item, board));
    }
    textOrNull(line, "chip", chip);
    textOrNull(line, "clock", clock);
    textOrNull(line, "image_sha256", image);
    return line.field("result", result)
        .field("seconds", milliseconds(seconds))
        .field("boards", items);
}

} // namespace zelvo::cli
