/*
 * Compares the fast parser for JSON without blanks with the general SAX parser of nlohmann, which
 * serves as the reference. Both feed a `Recorder`, and the recorded events and the returned
 * results must be equal. The fast parser may also decline a text by returning an empty optional;
 * its events are then ignored, and the test only checks that there was a reason to decline. Random
 * texts, handlers that refuse and very deep nesting are covered in turn.
 */
#include "server/compact_sax.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using qarv::server::json::Json;
namespace compact_sax = qarv::server::compact_sax;

// Writes every event down; refuses the event numbered `stop_at` (0: none).
struct Recorder {
    // One string for each event, its first characters telling the kind, so that two runs can be
    // compared as plain lists.
    std::vector<std::string> events;
    std::size_t stop_at = 0;

    bool add(std::string e) {
        events.push_back(std::move(e));
        // The event is stored before the check, so a refused one is the last in the list. After
        // the push the size is at least 1, so a `stop_at` of 0 refuses nothing.
        return events.size() != stop_at;
    }
    bool null() { return add("null"); }
    bool boolean(bool v) { return add(v ? "true" : "false"); }
    // Signed and unsigned get different letters, so choosing the wrong integer type shows even
    // when the value is the same.
    bool number_integer(Json::number_integer_t v) { return add("i" + std::to_string(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return add("u" + std::to_string(v)); }
    bool number_float(Json::number_float_t v, const std::string& s) {
        char buf[64];
        // Hexadecimal output is exact: doubles that differ in the last bit differ here, and so do
        // 0.0 and -0.0. The number's source text is compared as well.
        std::snprintf(buf, sizeof buf, "%a", v);
        return add(std::string("d") + buf + " " + s);
    }
    bool string(std::string& v) { return add("s" + v); }
    bool binary(Json::binary_t&) { return add("binary"); }
    // The size hint is recorded too, so both parsers have to pass the same one.
    bool start_object(std::size_t n) { return add("{" + std::to_string(n)); }
    bool key(std::string& k) { return add("k" + k); }
    bool end_object() { return add("}"); }
    bool start_array(std::size_t n) { return add("[" + std::to_string(n)); }
    bool end_array() { return add("]"); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        add("error");
        return false;
    }
};

struct Outcome {
    bool result;
    std::vector<std::string> events;
};

Outcome general(const std::string& text, std::size_t stop_at = 0) {
    Recorder r;
    r.stop_at = stop_at;
    // By default sax_parse insists on the end of the input, so a second value after the first
    // makes it fail.
    const bool ok = Json::sax_parse(text.begin(), text.end(), &r);
    return {ok, r.events};
}

// JSON text without blanks, with every kind of escape and number spelling.
std::string random_text(std::mt19937& rng, int depth) {
    auto pick = [&](const std::vector<std::string>& from) { return from[rng() % from.size()]; };
    static const std::vector<std::string> strings = {
        R"("")", R"("plain")", R"("q\"b\\s\/")", R"("\b\f\n\r\t")", R"("\u0000\u001f\u00e9\u20AC")",
        R"("\ud83d\ude00 pair")", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"", R"("\u00")", R"("\ud800")", R"("\udc00x")",
        R"("\x")", "\"\xc3\"", "\"\xed\xa0\x80\"", "\"tab\there\"", R"("open)"};
    // The long integers sit on both sides of the 64-bit limits: 18446744073709551615 still fits an
    // unsigned, and one more does not. Malformed spellings such as "01" and "1." stand among them.
    static const std::vector<std::string> numbers = {
        "0", "-0", "7", "-12", "18446744073709551615", "18446744073709551616", "-9223372036854775808",
        "-9223372036854775809", "1.5", "-0.0", "2e3", "2E+3", "25e-2", "1.25e+20", "01", "1.", ".5", "-", "1e",
        "4.9e-324", "1e400", "1e-400"};
    static const std::vector<std::string> words = {"true", "false", "null", "tru", "nul"};
    // From depth 6 on only strings, numbers and words are drawn, which ends the recursion; arrays
    // and objects come from kinds 3 and 4.
    const int kind = static_cast<int>(rng() % (depth > 5 ? 3 : 5));
    if (kind == 0) return pick(strings);
    if (kind == 1) return pick(numbers);
    if (kind == 2) return pick(words);
    const std::size_t n = rng() % 4;
    std::string out = kind == 3 ? "[" : "{";
    for (std::size_t i = 0; i < n; ++i) {
        if (i) out += ",";
        // Keys come from the same table as values, so they too can be broken, escaped or repeated.
        if (kind == 4) out += pick(strings) + ":";
        out += random_text(rng, depth + 1);
    }
    return out + (kind == 3 ? "]" : "}");
}

TEST(CompactSax, SendsTheGeneralParsersEvents) {
    // The fixed seed yields the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(11);
    std::size_t taken = 0;
    for (int i = 0; i < 5000; ++i) {
        std::string text = random_text(rng, 0);
        // Now and then a fault of the line itself: cut short, a blank, a second value.
        bool blank = false;
        switch (rng() % 8) {
            case 0: text = text.substr(0, rng() % (text.size() + 1)); break;
            case 1:
                text.insert(rng() % (text.size() + 1), " ");
                // The blank may land inside a string, where it is ordinary content. The flag is
                // set all the same; it only permits declining and does not demand it.
                blank = true;
                break;
            // This does not always spoil the text: "7" becomes the valid number "71", while "[]"
            // becomes "[]1", which both must refuse.
            case 2: text += "1"; break;
            default: break;
        }
        const Outcome slow = general(text);
        Recorder r;
        const auto fast = compact_sax::parse(text, r);
        if (!fast) {
            // Declined: only what the general parser refuses, or blanks, or a
            // double too small for the fast conversion.
            const bool tiny = text.find("e-400") != std::string::npos || text.find("e-324") != std::string::npos;
            EXPECT_TRUE(!slow.result || blank || tiny) << text;
            continue;
        }
        ++taken;
        // Once the fast parser has taken a text, the general one must accept it too.
        ASSERT_TRUE(slow.result) << text;
        EXPECT_EQ(*fast, slow.result) << text;
        EXPECT_EQ(r.events, slow.events) << text;
    }
    EXPECT_GT(taken, 1000u);  // the table above is not refused wholesale
}

TEST(CompactSax, AHandlerThatRefusesEndsBothAlike) {
    const std::string text = R"({"a":[1,-2,3.5,"x",true,null,{}],"b":{"c":[]}})";
    // A first run without refusal counts the events, so that the loop can refuse each of them
    // once.
    const std::size_t total = general(text).events.size();
    for (std::size_t stop = 1; stop <= total; ++stop) {
        const Outcome slow = general(text, stop);
        Recorder r;
        r.stop_at = stop;
        const auto fast = compact_sax::parse(text, r);
        // A handler's refusal is not a decline: the optional must hold a value, and that value
        // must match the general parser's result.
        ASSERT_TRUE(fast) << stop;
        EXPECT_EQ(*fast, slow.result) << stop;
        EXPECT_EQ(r.events, slow.events) << stop;
    }
}

TEST(CompactSax, DeepNestingNeedsNoStack) {
    // A parser that called itself for each of the 200000 levels would be likely to run out of
    // stack.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    Recorder r;
    const auto fast = compact_sax::parse(deep, r);
    ASSERT_TRUE(fast);
    EXPECT_TRUE(*fast);
    // One start and one end for each level: 200000 + 200000.
    EXPECT_EQ(r.events.size(), 400000u);
}

}  // namespace
