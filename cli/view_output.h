#pragma once
// Where a terminal view's output goes. One board writes straight to its streams; the boards of a
// gang share one console, which prefixes every line with the board's port and keeps one progress
// line per board at the bottom of the terminal.

#include "messages/json_line.h"

#include <cstdio>
#include <string>

namespace zelvo::cli {

class ViewOutput {
public:
    virtual ~ViewOutput() = default;
    /// A whole line of text (without its line end) on `stream`, standard output or error.
    virtual void line(std::FILE* stream, const std::string& text) = 0;
    /// A JSON event on standard output.
    virtual void json(const JsonLine& event) = 0;
    /// The progress line drawn in place, replacing the one before (terminals only).
    virtual void drawProgress(const std::string& text) = 0;
    /// The progress line as the operation left it: drawn a last time and kept.
    virtual void finishProgress(const std::string& text) = 0;
};

/// One board's output, straight to its streams.
class DirectOutput final : public ViewOutput {
public:
    DirectOutput(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}

    void line(std::FILE* stream, const std::string& text) override {
        std::fputs(text.c_str(), stream);
        std::fputc('\n', stream);
        std::fflush(stream);
    }
    void json(const JsonLine& event) override {
        const std::string text = event.str() + "\n";
        std::fputs(text.c_str(), out_);
        std::fflush(out_);
    }
    void drawProgress(const std::string& text) override {
        const std::string drawn = "\r" + text + "\033[K";
        std::fputs(drawn.c_str(), err_);
        std::fflush(err_);
    }
    void finishProgress(const std::string& text) override {
        drawProgress(text);
        std::fputc('\n', err_);
    }

private:
    std::FILE* out_;
    std::FILE* err_;
};

} // namespace zelvo::cli
