// The command line and environment block that CreateProcessA gets for an argument vector and a
// list of variables, read back with the system's own parser of command lines.

#include "platform/win32/command_line_win32.h"

#include <windows.h>

#include <shellapi.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelvo::test {
namespace {

using Words = std::vector<std::string>;

/// The arguments Windows' CommandLineToArgvW finds in `line` (ASCII only).
Words parsedBySystem(const std::string& line) {
    const std::wstring wide(line.begin(), line.end());
    int count = 0;
    wchar_t** words = CommandLineToArgvW(wide.c_str(), &count);
    Words parsed;
    for (int i = 0; words != nullptr && i < count; ++i) {
        const std::wstring word(words[i]);
        parsed.emplace_back(word.begin(), word.end());
    }
    LocalFree(words);
    return parsed;
}

TEST(CommandLine, GivesEveryArgumentBackUnchanged) {
    const Words cases[] = {
        {"zelvo-batch", "/E:32768", "/C", "batch.bat", "C:\\work\\prog.mhx"},
        {"prog", "with space", "tab\there", ""},
        {"prog", "say \"hi\"", "\"", "\"\""},
        {"prog", "C:\\Program Files\\Zelvo\\", "trailing\\\\", "\\\\server\\share"},
        {"prog", "back\\\"slash", "a\\\\\"b", "\\"},
        {"prog", "%PATH%", "a&b|c>d<e^f", "line\nend"},
        {"C:\\Program Files\\Zelvo\\zelvo-batch.exe", "x"},
    };
    for (const Words& arguments : cases) {
        const std::string line = win32::commandLineOf(arguments);
        EXPECT_EQ(parsedBySystem(line), arguments) << line;
    }
}

TEST(CommandLine, LeavesPlainArgumentsUnquoted) {
    EXPECT_EQ(win32::commandLineOf({"hxcv", "_w_o_r_k.mhx", "-ran", "0xfe0000", "-o", "x.bin"}),
              "hxcv _w_o_r_k.mhx -ran 0xfe0000 -o x.bin");
    EXPECT_EQ(win32::commandLineOf({"a", "C:\\dir\\"}), "a C:\\dir\\")
        << "backslashes mean nothing outside quotes";
}

TEST(EnvironmentBlock, SortsByNameWithoutCaseAndEndsWithTwoNuls) {
    using namespace std::string_literals;
    EXPECT_EQ(win32::environmentBlockOf({"b=2", "Path=C:\\x;D:\\y", "A=1", "QZLANG=SJIS"}),
              "A=1\0b=2\0Path=C:\\x;D:\\y\0QZLANG=SJIS\0\0"s);
    EXPECT_EQ(win32::environmentBlockOf({}), "\0\0"s);
    // Names alone decide the order, not what follows them.
    EXPECT_EQ(win32::environmentBlockOf({"AB=1", "A=2"}), "A=2\0AB=1\0\0"s);
}

} // namespace
} // namespace zelvo::test
