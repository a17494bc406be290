/*
 * Checks the JSON layer from both sides: the exact text written for a value, and which texts the
 * parser accepts. Output is compared byte for byte, covering number formats, escapes, broken UTF-8
 * and member order. Parsed values are written back in compact form for comparison, so the parse
 * test depends on the writer being right. The last test pins the wording used in decode errors,
 * whose number format differs from the writer's.
 */
#include "server/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <limits>

#include <fmt/format.h>

#include "server/record.hpp"

namespace {

using qarv::server::json::Json;
namespace json = qarv::server::json;
namespace record = qarv::server::record;

// nested(2, "1") gives "[[1]]". With no inner text the innermost array is empty, so the number of
// levels equals the nesting depth.
std::string nested(std::size_t levels, std::string_view inner = "") {
    return std::string(levels, '[') + std::string(inner) + std::string(levels, ']');
}

TEST(JsonWrite, CompactTextOfEveryKind) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        Json value;
        std::string text;
    };
    // Doubles keep a ".0", so they read back as doubles, and switch to an exponent at 1e16 and at
    // 1e-6. Infinity and NaN have no JSON form and become null. Broken UTF-8 is replaced by
    // U+FFFD: a cut-off sequence such as E2 82 counts once, but the encoded surrogate ED A0 80
    // gives three, because ED may not be followed by A0 and each byte then stands alone. The NUL
    // is added as a separate string, since a C literal would end there.
    const Case cases[] = {
        {Json(0.0), "0.0"},
        {Json(-0.0), "-0.0"},
        {Json(1.5), "1.5"},
        {Json(0.1), "0.1"},
        {Json(1000.0), "1000.0"},
        {Json(1e15), "1000000000000000.0"},
        {Json(1e16), "1e16"},
        {Json(1.5e17), "1.5e17"},
        {Json(1e300), "1e300"},
        {Json(0.0001), "0.0001"},
        {Json(0.00001), "0.00001"},
        {Json(1e-6), "1e-6"},
        {Json(1.5e-7), "1.5e-7"},
        {Json(5e-324), "5e-324"},
        {Json(123456.789), "123456.789"},
        {Json(inf), "null"},
        {Json(std::nan("")), "null"},
        {Json(-32602), "-32602"},
        {Json(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
        {Json("quote\" back\\ nl\n tab\t cr\r bs\b ff\f nul" + std::string(1, '\0') + " esc\x1b del\x7f"),
         R"("quote\" back\\ nl\n tab\t cr\r bs\b ff\f nul\u0000 esc\u001b del)" "\x7f\""},
        {Json("caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 </>"), "\"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80 </>\""},
        {Json("bad \xFF end \xC3"), "\"bad \xEF\xBF\xBD end \xEF\xBF\xBD\""},
        {Json("surrogate \xED\xA0\x80"), "\"surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {Json("cut \xE2\x82 short, stray \x80 byte"), "\"cut \xEF\xBF\xBD short, stray \xEF\xBF\xBD byte\""},
        {Json::parse(R"({"b":1,"a":[true,false,null],"c":{}, "d":[]})"), R"({"b":1,"a":[true,false,null],"c":{},"d":[]})"},
    };
    for (const auto& c : cases) EXPECT_EQ(json::to_compact(c.value), c.text) << c.text;
}

TEST(JsonWrite, PrettyTextIndentsByTwoAndKeepsEmptyContainersShort) {
    // The empty containers sit beside filled ones, so a writer that breaks the line after every
    // opening bracket would fail here.
    const Json value = Json::parse(R"({"a":[],"b":{},"c":[1,{"d":0.0}],"e":"x"})");
    EXPECT_EQ(json::to_pretty(value),
              "{\n"
              "  \"a\": [],\n"
              "  \"b\": {},\n"
              "  \"c\": [\n"
              "    1,\n"
              "    {\n"
              "      \"d\": 0.0\n"
              "    }\n"
              "  ],\n"
              "  \"e\": \"x\"\n"
              "}");
    EXPECT_EQ(json::to_pretty(Json::array()), "[]");
    EXPECT_EQ(json::to_pretty(Json::object()), "{}");
}

// {"k0":{"v":[0,{"d":"0"}]},"k1":...,"k19":...}, with "k3" named again at the end
// when `repeat`; `third` replaces k3's value.
std::string many_members(bool repeat, const std::string& third = "") {
    std::string text = "{";
    for (int i = 0; i < 20; ++i) {
        if (i > 0) text += ",";
        // Doubled braces are literal braces to fmt, so for i = 3 the value is {"v":[3,{"d":"3"}]}.
        // Each member's value is distinct, which makes a swapped or lost subtree visible.
        const std::string value = fmt::format(R"({{"v":[{},{{"d":"{}"}}]}})", i, i);
        text += fmt::format(R"("k{}":{})", i, i == 3 && !third.empty() ? third : value);
    }
    if (repeat) text += R"(,"k3":"again")";
    return text + "}";
}

TEST(JsonParse, AcceptsOneValueWithinTheDepthLimit) {
    struct Case {
        std::string text;
        std::string outcome;  // compact text of the value, or "error: ..." (prefix)
    };
    // A repeated key takes the last value but keeps its first position, so a, b, a gives a = 3
    // before b. 127 levels pass and 128 fail. A byte order mark, invalid UTF-8 and a number too
    // large for a double are errors. 18446744073709551616 is one more than the unsigned 64-bit
    // maximum and is read as a double.
    const Case cases[] = {
        {" {\"a\":1} \r\n\t", R"({"a":1})"},
        {R"({"a":1,"b":2,"a":3})", R"({"a":3,"b":2})"},
        {nested(127), nested(127)},
        {nested(128), "error: recursion limit exceeded"},
        {"{} x", "error: trailing characters"},
        {"{}{}", "error: trailing characters"},
        {"\xEF\xBB\xBF{}", "error: "},
        {"", "error: "},
        {"{\"a\":\"\xFF\"}", "error: "},
        {"[1e400]", "error: "},
        {"18446744073709551616", "1.8446744073709552e19"},
        // Members past several growths keep their order and their finished subtrees;
        // a key repeated after them keeps its first place.
        {many_members(false), many_members(false)},
        {many_members(true), many_members(false, "\"again\"")},
    };
    for (const auto& c : cases) {
        auto parsed = json::parse(c.text);
        // A bare "error: " matches any message, so those rows pin only the failure, while the
        // longer ones also pin the start of the text.
        if (c.outcome.starts_with("error: ")) {
            ASSERT_FALSE(parsed) << c.text;
            EXPECT_TRUE(("error: " + parsed.error()).starts_with(c.outcome)) << parsed.error();
            EXPECT_FALSE(parsed.error().empty());
        } else {
            ASSERT_TRUE(parsed) << c.text << ": " << parsed.error();
            EXPECT_EQ(json::to_compact(*parsed), c.outcome);
        }
    }
}

TEST(RecordTexts, DescribeFoundValues) {
    struct Case {
        Json value;
        std::string text;
    };
    const Case cases[] = {
        {Json(nullptr), "null"},
        {Json(true), "boolean `true`"},
        {Json(-1), "integer `-1`"},
        {Json(18446744073709551615ull), "integer `18446744073709551615`"},
        {Json(7.0), "floating point `7.0`"},
        {Json(1e3), "floating point `1000.0`"},
        {Json(1.5), "floating point `1.5`"},
        {Json(18446744073709551616.0), "floating point `18446744073709552000.0`"},
        {Json(1e-7), "floating point `0.0000001`"},
        {Json("say \"hi\"\n\\"), R"(string "say \"hi\"\n\\")"},
        {Json("\x1b\x7f\xC2\x85"), R"(string "\u{1b}\u{7f}\u{85}")"},
        {Json::array(), "sequence"},
        {Json::object(), "map"},
    };
    for (const auto& c : cases) EXPECT_EQ(record::describe(c.value), c.text);
    // The wording depends on the number of choices: two are joined by "or", three are listed after
    // "one of", and a single one stands alone.
    EXPECT_EQ(record::unknown_variant("video", {"text", "image"}).message,
              "unknown variant `video`, expected `text` or `image`");
    EXPECT_EQ(record::unknown_variant("x", {"a", "b", "c"}).message, "unknown variant `x`, expected one of `a`, `b`, `c`");
    EXPECT_EQ(record::unknown_variant("x", {"a"}).message, "unknown variant `x`, expected `a`");
}

}  // namespace
