// The variables of a batch run: %-expansion, names without regard to case, and the search path
// taken over from the environment (its entries separated by ':' on POSIX, ';' on Windows) and
// handed on to children.

#include "tests/support/program_run.h"
#include "tools/batch/batch_variables.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zelvo::batch {
namespace {

using test::searchPathOf;

struct ExpansionCase {
    const char* text;
    const char* expected;
};

void PrintTo(const ExpansionCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class BatchExpansion : public ::testing::TestWithParam<ExpansionCase> {};

TEST_P(BatchExpansion, ExpandsInOnePass) {
    const BatchVariables variables(
        {"PATH=" + searchPathOf({"/p", "/q"}), "QZTOOL=/tool/", "Mixed=v"});
    const std::vector<std::string> arguments = {"batch.bat", "/a b/c.mhx", "%PATH%"};
    EXPECT_EQ(variables.expand(GetParam().text, arguments), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BatchExpansion,
    ::testing::Values(
        ExpansionCase{"%1", "/a b/c.mhx"}, ExpansionCase{"x%1y", "x/a b/c.mhxy"},
        ExpansionCase{"%0", "batch.bat"},
        // an argument's value is not expanded again
        ExpansionCase{"%2", "%PATH%"}, ExpansionCase{"%9", ""}, ExpansionCase{"%%", "%"},
        ExpansionCase{"100%%", "100%"}, ExpansionCase{"%%PATH%%", "%PATH%"},
        ExpansionCase{"%PATH%", "/p;/q"}, ExpansionCase{"%path%", "/p;/q"},
        ExpansionCase{"%MIXED%", "v"}, ExpansionCase{"%QZTOOL%x", "/tool/x"},
        ExpansionCase{"50% off", "50% off"}, ExpansionCase{"%", "%"}, ExpansionCase{"abc%", "abc%"},
        ExpansionCase{"%a/b%", "%a/b%"}, ExpansionCase{"/opt/x%y z%w", "/opt/x%y z%w"},
        ExpansionCase{"%1%QZTOOL%", "/a b/c.mhx/tool/"},
        // A variable that is not set is no reference: the text stays, so that a
        // folder's name reaches the line as it is.
        ExpansionCase{"%UNSET%", "%UNSET%"}, ExpansionCase{"a%UNSET%b", "a%UNSET%b"},
        ExpansionCase{"%UNSET%PATH%", "%UNSET/p;/q"},
        ExpansionCase{"/x/10%_off%/run-1-ab/", "/x/10%_off%/run-1-ab/"},
        ExpansionCase{"/x/100%/run-1-ab/", "/x/100%/run-1-ab/"},
        ExpansionCase{"/x/R&D; 100%_a% tools/;%PATH%", "/x/R&D; 100%_a% tools/;/p;/q"},
        ExpansionCase{"/x/5%QZTOOL", "/x/5%QZTOOL"}));

bool contains(const std::vector<std::string>& entries, const std::string& entry) {
    return std::find(entries.begin(), entries.end(), entry) != entries.end();
}

TEST(BatchVariables, InheritedPathIsReadWithThePlatformsSeparatorAndHandedOnWithIt) {
    BatchVariables variables({"PATH=" + searchPathOf({"/usr/bin", "/bin"}), "HOME=/root"});
    EXPECT_EQ(variables.searchPath(), (std::vector<std::string>{"/usr/bin", "/bin"}));

    // The batch file's own line: program directory, a semicolon, the inherited PATH.
    variables.set("PATH", variables.expand("/prog dir/;%PATH%", {}));
    EXPECT_EQ(variables.searchPath(), (std::vector<std::string>{"/prog dir/", "/usr/bin", "/bin"}));
    EXPECT_TRUE(contains(variables.environment(),
                         "PATH=" + searchPathOf({"/prog dir/", "/usr/bin", "/bin"})));
    EXPECT_TRUE(contains(variables.environment(), "HOME=/root"));
}

TEST(BatchVariables, EmptyPathEntriesAreLeftOut) {
    const BatchVariables variables({"PATH=" + searchPathOf({"", "/usr/bin", "", "/bin", ""})});
    EXPECT_EQ(variables.searchPath(), (std::vector<std::string>{"/usr/bin", "/bin"}));
}

TEST(BatchVariables, NamesIgnoreCaseAndKeepTheirSpelling) {
    BatchVariables variables({"PATH=/bin", "QZTOOL=/old/"});
    variables.set("path", "/x;/y");
    variables.set("qztool", "/new/");
    EXPECT_EQ(variables.get("Path"), "/x;/y");
    const std::vector<std::string> environment = variables.environment();
    EXPECT_TRUE(contains(environment, "PATH=" + searchPathOf({"/x", "/y"})));
    EXPECT_TRUE(contains(environment, "QZTOOL=/new/"));
    EXPECT_EQ(environment.size(), 2U);
}

TEST(BatchVariables, AnEmptyValueRemovesTheVariable) {
    BatchVariables variables({"PATH=/bin", "QZLANG=SJIS"});
    variables.set("QZLANG", "");
    EXPECT_FALSE(variables.get("QZLANG").has_value());
    EXPECT_EQ(variables.environment(), (std::vector<std::string>{"PATH=/bin"}));
    variables.set("NEVER", "");
    EXPECT_FALSE(variables.get("NEVER").has_value());
}

TEST(BatchVariables, WithoutPathNothingIsSearched) {
    const BatchVariables variables({"HOME=/root"});
    EXPECT_TRUE(variables.searchPath().empty());
}

} // namespace
} // namespace zelvo::batch
