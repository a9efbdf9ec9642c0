#pragma once
// A terminal of a fixed size for tests of what is drawn in place: the text a program sent it,
// played on its rows, with what scrolled off the top kept apart.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <string>
#include <vector>

namespace zelvo::test {

/// A terminal of a fixed size as the console's output plays on it: the rows on the screen and
/// the lines scrolled off its top. It does what the console sends: text, carriage return, line
/// feed (with a return, as a terminal's line discipline gives it), wrapping at the last column,
/// cursor up (never past the top row), erase to the end of the line and of the screen.
struct PlayedTerminal {
    PlayedTerminal(int height, int width)
        : rows(height), columns(width), screen(static_cast<std::size_t>(height)) {}

    void feed(const std::string& text) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            if (c == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
                std::size_t end = i + 2;
                int n = 0;
                while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
                    n = n * 10 + (text[end++] - '0');
                }
                ASSERT_LT(end, text.size());
                const char op = text[end];
                if (op == 'A') {
                    row = std::max(0, row - std::max(n, 1));
                } else if (op == 'K') {
                    clearFrom(row, column);
                } else if (op == 'J') {
                    clearFrom(row, column);
                    for (int r = row + 1; r < rows; ++r) {
                        clearFrom(r, 0);
                    }
                } else {
                    FAIL() << "unexpected escape sequence " << op;
                }
                i = end;
            } else if (c == '\r') {
                column = 0;
            } else if (c == '\n') {
                column = 0;
                lineFeed();
            } else {
                if (column == columns) {
                    column = 0;
                    lineFeed();
                }
                std::string& line = screen[static_cast<std::size_t>(row)];
                line.resize(std::max(line.size(), static_cast<std::size_t>(column + 1)), ' ');
                line[static_cast<std::size_t>(column++)] = c;
            }
        }
    }
    void lineFeed() {
        if (row + 1 < rows) {
            ++row;
            return;
        }
        scrolledOff.push_back(screen.front());
        screen.erase(screen.begin());
        screen.emplace_back();
    }
    void clearFrom(int r, int c) {
        std::string& line = screen[static_cast<std::size_t>(r)];
        if (line.size() > static_cast<std::size_t>(c)) {
            line.resize(static_cast<std::size_t>(c));
        }
    }
    /// Every row of the screen and of what scrolled off, with their trailing blanks removed.
    std::vector<std::string> allLines() const {
        std::vector<std::string> lines = scrolledOff;
        lines.insert(lines.end(), screen.begin(), screen.end());
        for (std::string& line : lines) {
            line.erase(line.find_last_not_of(' ') + 1);
        }
        return lines;
    }

    int rows;
    int columns;
    std::vector<std::string> screen;
    std::vector<std::string> scrolledOff;
    int row = 0;
    int column = 0;
};

} // namespace zelvo::test
