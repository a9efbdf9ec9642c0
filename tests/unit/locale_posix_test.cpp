// The interface language on POSIX: the locale variables in the order setlocale() reads them.

#include "messages/catalogue.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelvo {
namespace {

TEST(Catalogue, LanguageFollowsTheUserLocale) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        Language expected;
    };
    const Case cases[] = {
        {"ja_JP.UTF-8", "C", "C", Language::Japanese},
        {"", "ja_JP.eucJP", "en_US.UTF-8", Language::Japanese},
        {"", "", "ja_JP.UTF-8", Language::Japanese},
        {"en_GB.UTF-8", "", "ja_JP.UTF-8", Language::English},
        {"", "", "", Language::English},
        {"C", "", "", Language::English},
    };
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    for (const Case& c : cases) {
        ::setenv("LC_ALL", c.lcAll, 1);
        ::setenv("LC_MESSAGES", c.lcMessages, 1);
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(userInterfaceLanguage(), c.expected)
            << c.lcAll << " / " << c.lcMessages << " / " << c.lang;
    }
    for (const auto& [name, value] : saved) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
}

} // namespace
} // namespace zelvo
