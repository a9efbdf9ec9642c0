// The batch file's QZLANG on POSIX: it follows the locale variables of the user.

#include "tests/batch/program_dir_test.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace zelvo::test {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, which then fails the search in the test.
std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct LanguageCase {
    const char* variable;
    const char* value;
    const char* qzlang;
};

class BatchLanguage : public ProgramDirTest, public ::testing::WithParamInterface<LanguageCase> {};

TEST_P(BatchLanguage, QzlangFollowsTheUsersLocale) {
    // The fixture has set LC_ALL to C, which would outrank the other two variables, so all three
    // are removed before the case sets its own. The guards are destroyed in reverse order, which
    // brings back the values from before the test.
    ScopedEnvironment all("LC_ALL", std::nullopt);
    ScopedEnvironment messages("LC_MESSAGES", std::nullopt);
    ScopedEnvironment lang("LANG", std::nullopt);
    ScopedEnvironment chosen(GetParam().variable, GetParam().value);
    selectChip(0xFF0000, 0x10000);
    session().WriteBatchFile();
    const std::string text = readText(runPath() / "batch.bat");
    // The search text runs from the line end before SET to the first hxcv line, so the value must
    // match in full and stand directly before the conversion lines. The chip at 0xFF0000 is one
    // that has such a line.
    EXPECT_NE(text.find("\r\nSET QZLANG=" + std::string(GetParam().qzlang) + "\r\nhxcv "),
              std::string::npos)
        << text;
}

// ja_JP gives SJIS even with the UTF-8 suffix: the language decides, not the character set.
INSTANTIATE_TEST_SUITE_P(Locales, BatchLanguage,
                         ::testing::Values(LanguageCase{"LANG", "ja_JP.UTF-8", "SJIS"},
                                           LanguageCase{"LC_ALL", "ja_JP.SJIS", "SJIS"},
                                           LanguageCase{"LC_MESSAGES", "ja_JP", "SJIS"},
                                           LanguageCase{"LANG", "en_US.UTF-8", "ASCII"},
                                           LanguageCase{"LANG", "C", "ASCII"},
                                           LanguageCase{"LANG", "de_DE.UTF-8", "ASCII"}));

} // namespace
} // namespace zelvo::test
