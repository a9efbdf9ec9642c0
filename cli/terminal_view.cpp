#include "cli/terminal_view.h"

#include "ops/report_hint.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace zelvo::cli {
namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(80);
constexpr auto kProgressEventInterval = std::chrono::milliseconds(100);
constexpr unsigned kClockCheckCalls = 64; // a power of two
constexpr int kBarWidth = 24;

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

double secondsBetween(std::chrono::steady_clock::time_point from,
                      std::chrono::steady_clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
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

void TerminalView::statusChanged(const std::string& text) {
    if (!status_.empty()) {
        const ProgressBar& bar = session_->progress();
        if (settings_.json) {
            // The bar as last seen, then as the operation left it.
            if (progressPending_) {
                emitProgress(SteadyClock::now());
            }
            if (bar.GetPosition() != position_ || bar.lower() != lower_ || bar.upper() != upper_) {
                position_ = bar.GetPosition();
                lower_ = bar.lower();
                upper_ = bar.upper();
                emitProgress(SteadyClock::now());
            }
        }
        const int tenth = static_cast<int>(finalFraction() * 10);
        if (!settings_.terminal && tenth > lastTenth_) {
            output_->line(settings_.err, std::to_string(tenth * 10) + "%");
        }
    }
    endBarLine();
    const auto now = SteadyClock::now();
    status_ = text;
    messageShown_ = false;
    if (settings_.json) {
        emit(JsonLine().field("event", "status").field("text", status_));
    }
    const ProgressBar& bar = session_->progress();
    position_ = bar.GetPosition();
    lower_ = bar.lower();
    upper_ = bar.upper();
    lastMovedFraction_ = 0.0;
    lastTenth_ = static_cast<int>(bar.fraction() * 10);
    operationStart_ = now;
    operationStartBytes_ = bytesMoved_();
    if (status_.empty()) {
        return;
    }
    if (settings_.terminal) {
        drawBar(now, bar.fraction());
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
    const ProgressBar& bar = session_->progress();
    const int position = bar.GetPosition();
    const bool rangeChanged = bar.lower() != lower_ || bar.upper() != upper_;
    const bool moved = rangeChanged || position != position_;
    if (!moved && !settle && (++calls_ & (kClockCheckCalls - 1)) != 0) {
        return;
    }
    const auto now = SteadyClock::now();
    const double fraction = bar.fraction();
    if (moved) {
        position_ = position;
        lower_ = bar.lower();
        upper_ = bar.upper();
        if (fraction > 0.0) {
            lastMovedFraction_ = fraction;
        }
        const int tenth = static_cast<int>(fraction * 10);
        if (!settings_.terminal && tenth > lastTenth_) {
            output_->line(settings_.err, std::to_string(tenth * 10) + "%");
        }
        lastTenth_ = tenth; // a bar that starts over counts its tenths again
        if (settings_.json) {
            progressPending_ = true;
        }
    }
    if (progressPending_ &&
        (settle || rangeChanged || now - lastProgressEvent_ >= kProgressEventInterval)) {
        emitProgress(now);
    }
    if (!settle && settings_.terminal && now - lastDraw_ >= kRedrawInterval) {
        drawBar(now, fraction);
    }
}

void TerminalView::emitProgress(SteadyClock::time_point now) {
    emit(JsonLine()
             .field("event", "progress")
             .field("position", position_)
             .field("lower", lower_)
             .field("upper", upper_)
             .field("bytes", static_cast<std::int64_t>(bytesMoved_() - operationStartBytes_)));
    progressPending_ = false;
    lastProgressEvent_ = now;
}

void TerminalView::drawBar(SteadyClock::time_point now, double fraction) {
    output_->drawProgress(barText(now, fraction));
    barDrawn_ = true;
    lastDraw_ = now;
}

std::string TerminalView::barText(SteadyClock::time_point now, double fraction) const {
    const int filled = static_cast<int>(fraction * kBarWidth);
    std::string line = trimmed(status_) + " [";
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    const double elapsed = secondsBetween(operationStart_, now);
    const std::uint64_t bytes = bytesMoved_() - operationStartBytes_;
    char figures[160];
    int used =
        std::snprintf(figures, sizeof figures, "] %3d%%  %llu bytes",
                      static_cast<int>(fraction * 100), static_cast<unsigned long long>(bytes));
    if (elapsed >= 0.5 && used > 0) {
        used += std::snprintf(figures + used, sizeof figures - static_cast<std::size_t>(used),
                              "  %.0f B/s", static_cast<double>(bytes) / elapsed);
    }
    if (used > 0) {
        if (fraction >= 1.0) {
            std::snprintf(figures + used, sizeof figures - static_cast<std::size_t>(used),
                          "  in %s", clockText(elapsed).c_str());
        } else if (fraction >= 0.01 && elapsed >= 1.0) {
            std::snprintf(figures + used, sizeof figures - static_cast<std::size_t>(used),
                          "  %s left", clockText(elapsed * (1.0 - fraction) / fraction).c_str());
        }
    }
    line += figures;
    return line;
}

double TerminalView::finalFraction() const {
    const double current = session_->progress().fraction();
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
    if (session_ != nullptr) {
        endBarLine();
    }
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
    if (session_ != nullptr) {
        endBarLine();
    }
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
    if (session_ == nullptr) {
        return;
    }
    if (!status_.empty()) {
        progressTick(true);
    }
    endBarLine();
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

} // namespace zelvo::cli
