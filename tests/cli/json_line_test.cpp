// The JSON escaping of the --json output, and the checker the other tests rely on to catch
// broken lines.

#include "common/json_line.h"
#include "tests/cli/json_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace zelvo::test {
namespace {

using zelvo::JsonLine;
using zelvo::jsonString;

struct EscapeCase {
    const char* name;
    std::string text;
    std::string json;
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonEscape : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(JsonEscape, WritesAValidStringLiteral) {
    const std::string json = jsonString(GetParam().text);
    EXPECT_EQ(json, GetParam().json);
    const auto members = parseJsonObject("{\"text\":" + json + "}");
    ASSERT_TRUE(members.has_value()) << json;
    if (GetParam().json.find("ufffd") == std::string::npos) {
        EXPECT_EQ(members->at("text"), GetParam().text); // reads back unchanged
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonEscape,
    ::testing::Values(EscapeCase{"Plain", "Erasing", "\"Erasing\""},
                      EscapeCase{"QuoteAndBackslash", "a\"b\\c", R"("a\"b\\c")"},
                      EscapeCase{"LineBreaksOfMessageBoxes", "ERROR !!\n  No.003\r\t",
                                 R"("ERROR !!\n  No.003\r\t")"},
                      EscapeCase{"OtherControlCharactersAndDelete",
                                 std::string("\x01\x1f\x7f", 3) + '\0',
                                 R"("\u0001\u001f\u007f\u0000")"},
                      EscapeCase{"Utf8PassesThrough", "COMポート β \xF0\x9F\x98\x80",
                                 "\"COMポート β \xF0\x9F\x98\x80\""},
                      EscapeCase{"InvalidLeadByte", "a\xFF", R"("a\ufffd")"},
                      EscapeCase{"LoneContinuationByte", "\x80z", R"("\ufffdz")"},
                      EscapeCase{"TruncatedSequence", "\xE3\x83", R"("\ufffd\ufffd")"},
                      EscapeCase{"OverlongForm", "\xC0\xAF", R"("\ufffd\ufffd")"},
                      EscapeCase{"EncodedSurrogate", "\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(JsonLineTest, FieldsInOrderWithTheirTypes) {
    EXPECT_EQ(JsonLine()
                  .field("event", "message")
                  .field("id", 206)
                  .field("position", static_cast<std::int64_t>(-3))
                  .field("ok", false)
                  .nullField("hint")
                  .str(),
              R"({"event":"message","id":206,"position":-3,"ok":false,"hint":null})");
    EXPECT_EQ(JsonLine().str(), "{}");
}

TEST(JsonLineTest, NumbersObjectsAndArraysNest) {
    JsonLine inner;
    inner.field("path", "a").field("size", static_cast<std::uint64_t>(18446744073709551615ULL));
    const std::string line = JsonLine()
                                 .field("object", inner)
                                 .field("array", std::vector<JsonLine>{inner, JsonLine()})
                                 .field("none", std::vector<JsonLine>{})
                                 .field("seconds", 12.345)
                                 .field("tenth", 0.1)
                                 .field("big", 1e21)
                                 .field("whole", 3.0)
                                 .field("nan", std::nan(""))
                                 .field("infinite", -HUGE_VAL)
                                 .str();
    EXPECT_EQ(line, R"({"object":{"path":"a","size":18446744073709551615},)"
                    R"("array":[{"path":"a","size":18446744073709551615},{}],"none":[],)"
                    R"("seconds":12.345,"tenth":0.1,"big":1e+21,"whole":3,"nan":null,)"
                    R"("infinite":null})");
    EXPECT_TRUE(isJsonValue(line));
}

TEST(JsonCheck, RejectsWhatIsNotJson) {
    for (const std::string bad :
         {"", "{", "{\"a\":1,}", "{'a':1}", "{\"a\":1} x", "{\"a\":\"\x01\"}", "{\"a\":\"\\x\"}",
          "{\"a\":\"open}", "{\"a\":\"\\ud800\"}", "{\"a\":\"\xFF\"}", "{\"a\":01}", "{\"a\":tru}",
          "[1,2]"}) {
        EXPECT_FALSE(parseJsonObject(bad).has_value()) << bad;
    }
    EXPECT_TRUE(isJsonValue("[1, -2.5e3, true, null, {\"k\": [\"\\u00e9\\ud83d\\ude00\"]}]"));
    const auto members = parseJsonObject(R"( {"n": 12, "s": "x\"y", "o": {"a": []}} )");
    ASSERT_TRUE(members.has_value());
    EXPECT_EQ(members->at("n"), "12");
    EXPECT_EQ(members->at("s"), "x\"y");
    EXPECT_EQ(members->at("o"), R"({"a": []})");

    const auto elements = parseJsonArray(R"( [{"step":"auto","id":null}, [1, 2], "x"] )");
    ASSERT_TRUE(elements.has_value());
    EXPECT_EQ(*elements,
              (std::vector<std::string>{R"({"step":"auto","id":null})", "[1, 2]", "\"x\""}));
    EXPECT_EQ(parseJsonArray("[]"), std::vector<std::string>{});
    for (const std::string bad : {"", "[1,]", "[1] [2]", "{\"a\":[]}", "[\"\x01\"]"}) {
        EXPECT_FALSE(parseJsonArray(bad).has_value()) << bad;
    }
}

} // namespace
} // namespace zelvo::test
