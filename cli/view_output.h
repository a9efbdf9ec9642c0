#pragma once
// Where a terminal view's output goes. One board writes straight to its streams; the boards of a
// gang share one console, which prefixes every line with the board's port and keeps one progress
// line per board at the bottom of the terminal.
//
// Every JSON event is stamped where it is written, with "t": the seconds since the run began, to
// the millisecond, on a clock that never goes back. Taken there (under the console's lock for a
// gang), the stamps of the lines grow in the order the lines come, whichever board wrote them.

#include "common/json_line.h"
#include "platform/terminal.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>

namespace zelvo::cli {

/// Seconds since the run began: since the first call, which the program makes at its start.
inline double runSeconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

/// `event` with its time stamp "t" (runSeconds, to the millisecond).
inline JsonLine stamped(JsonLine event) {
    return event.field("t", std::floor(runSeconds() * 1000) / 1000);
}

class ViewOutput {
public:
    virtual ~ViewOutput() = default;
    /// A whole line of text (without its line end) on `stream`, standard output or error.
    virtual void line(std::FILE* stream, const std::string& text) = 0;
    /// A JSON event on standard output, stamped.
    virtual void json(const JsonLine& event) = 0;
    /// The progress line drawn in place, replacing the one before (terminals only).
    virtual void drawProgress(const std::string& text) = 0;
    /// The progress line as the operation left it: drawn a last time and kept.
    virtual void finishProgress(const std::string& text) = 0;
    /// The columns a progress line may take without wrapping.
    virtual std::size_t progressColumns() { return 79; }
};

/// One board's output, straight to its streams. A line written while a progress line is drawn
/// goes above it: the progress line is cleared, the line written, and the progress drawn again
/// below it, so that nothing lands on the end of a progress line, even what goes to standard
/// output (which may be the same terminal).
class DirectOutput final : public ViewOutput {
public:
    DirectOutput(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    void line(std::FILE* stream, const std::string& text) override { write(stream, text + "\n"); }
    void json(const JsonLine& event) override { write(out_, stamped(event).str() + "\n"); }
    void drawProgress(const std::string& text) override {
        const std::string drawn = "\r" + text + "\033[K";
        std::fputs(drawn.c_str(), err_);
        std::fflush(err_);
        drawn_ = text;
        progressShown_ = true;
    }
    void finishProgress(const std::string& text) override {
        drawProgress(text);
        std::fputc('\n', err_);
        std::fflush(err_);
        progressShown_ = false;
    }
    /// The terminal's width less one column, for terminals that wrap at the last; asked every
    /// time, so that a resized window is followed.
    std::size_t progressColumns() override {
        return static_cast<std::size_t>(std::max(terminalColumns() - 1, 8));
    }

private:
    void write(std::FILE* stream, const std::string& text) {
        if (progressShown_) {
            std::fputs("\r\033[K", err_);
            std::fflush(err_);
        }
        std::fputs(text.c_str(), stream);
        std::fflush(stream);
        if (progressShown_) {
            drawProgress(drawn_);
        }
    }

    std::FILE* out_;
    std::FILE* err_;
    std::string drawn_;          ///< the progress line now on the terminal
    bool progressShown_ = false; ///< a progress line is drawn and not finished
};

} // namespace zelvo::cli
