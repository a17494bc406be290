// The JSON reader for grammar files: what it accepts, what it decodes, and
// keys given twice.
#include "ui/highlight/json.hpp"

#include <gtest/gtest.h>

namespace {

namespace json = qarv::ui::highlight::json;

// A value that parses comes back as a tree; find looks a key up in an object and gives null for a
// missing key or a value that is no object.
TEST(HighlightJson, DecodesValuesAndEscapes) {
    auto doc = json::parse(R"( {"s": "a\"b\\c\/\n\t\u00e9\ud83d\ude00", "plain": "x\u0041",
                              "n": [0, -2.5e3, 17], "t": true, "f": false, "z": null, "e": {}, "a": []} )");
    ASSERT_NE(doc, nullptr);
    ASSERT_TRUE(doc->is_object());
    EXPECT_EQ(doc->find("s")->str(), "a\"b\\c/\n\t\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(doc->find("plain")->str(), "xA");
    const json::Value* n = doc->find("n");
    ASSERT_TRUE(n && n->is_array());
    ASSERT_EQ(n->size(), 3u);
    EXPECT_EQ(n->members()[1].value.number(), -2500.0);
    EXPECT_TRUE(doc->find("t")->boolean());
    EXPECT_TRUE(doc->find("f")->is_boolean() && !doc->find("f")->boolean());
    EXPECT_TRUE(doc->find("z")->is_null());
    EXPECT_TRUE(doc->find("e")->is_object() && doc->find("e")->size() == 0);
    EXPECT_EQ(doc->find("missing"), nullptr);
    EXPECT_EQ(n->find("s"), nullptr);  // not an object
}

TEST(HighlightJson, KeyGivenTwiceKeepsFirstPlaceAndLastValue) {
    // Small objects are searched in order, large ones through their index.
    for (int extra : {0, 12}) {
        std::string text = R"({"k": 1, "j": 2)";
        for (int i = 0; i < extra; ++i) text += ", \"m" + std::to_string(i) + "\": " + std::to_string(i);
        text += R"(, "k": 3, "j": 4, "k": 5})";
        SCOPED_TRACE(text);
        auto doc = json::parse(text);
        ASSERT_NE(doc, nullptr);
        // Repeats add no members: k and j count once each, so 12 extra keys make 14. The value of
        // k goes from 1 through 3 to 5, while k stays in front of j.
        ASSERT_EQ(doc->size(), 2u + static_cast<std::size_t>(extra));
        EXPECT_EQ(doc->members()[0].key, "k");
        EXPECT_EQ(doc->members()[1].key, "j");
        EXPECT_EQ(doc->find("k")->number(), 5);
        EXPECT_EQ(doc->find("j")->number(), 4);
        if (extra) {
            EXPECT_EQ(doc->find("m7")->number(), 7);
        }
    }
}

TEST(HighlightJson, RefusesWhatIsNotJson) {
    // Besides broken structure, these hold numbers such as 01 and 1., a raw tab inside a string,
    // surrogates without their partner, bytes that are not valid UTF-8, text after the value, and
    // 1e999, which is too large for a double.
    const char* cases[] = {
        "", "{", "{\"a\":}", "[1,]", "{\"a\" 1}", "{a: 1}", "01", "1.", "-", "1e", "tru", "nul",
        "\"open", "\"\\x\"", "\"\\u12G4\"", "\"\\ud800\"", "\"\\ude00\"", "\"\\ud800\\u0041\"",
        "\"a\tb\"", "\"\xff\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "[] []", "{} x", "1e999",
    };
    for (const char* c : cases) EXPECT_EQ(json::parse(c), nullptr) << c;
    // The nesting limit from both sides: 256 arrays within each other are read, 257 are refused.
    EXPECT_NE(json::parse(std::string(256, '[') + std::string(256, ']')), nullptr);
    EXPECT_EQ(json::parse(std::string(257, '[') + std::string(257, ']')), nullptr);
}

}  // namespace
