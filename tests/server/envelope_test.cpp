/*
 * Checks the JSON-RPC line format in both directions and the compact text in which history entries
 * are held. decode_incoming turns a line into an Incoming or an error with a message;
 * encode_request appends a Request to a string. Objects directly in a result's /state/history come
 * back as binary Json values holding text, and the tests follow them into RawJson, with the tree
 * from json::parse as the reference. The last test holds compact_entry::parse_text to that same
 * reference, on random values written by to_compact and on texts it must refuse.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "server/compact_entry.hpp"
#include "server/raw_json.hpp"
#include "server/types.hpp"

namespace {

using namespace qarv::server::types;
namespace json = qarv::server::json;

// Arrays inside arrays with an empty one at the core: nested(2) is [[]]. The objects around it in
// a line add to the depth, which the tests below count in.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// One line per decoded message: the members that are present, in a fixed order.
std::string summary(const Incoming& m) {
    std::string out;
    auto add = [&](std::string part) {
        if (!out.empty()) out += ' ';
        out += part;
    };
    // Members are tested for presence, so one sent as null leaves no trace: {"id":3,"result":null}
    // gives "id=3".
    if (m.id) add("id=" + std::to_string(*m.id));
    if (m.method) add("method=" + *m.method);
    if (m.params) add("params=" + json::to_compact(*m.params));
    if (m.result) add("result=" + json::to_compact(*m.result));
    if (m.error) add("error=" + m.error->debug_text());
    // Keeps a decoded message without members apart from an empty string, so the table can name
    // that outcome.
    return out.empty() ? "empty" : out;
}

TEST(DecodeIncoming, EdgeCasesOfTheLineFormat) {
    struct Case {
        std::string line;
        std::string outcome;  // summary() of the message, or "error: " and the exact text
    };
    // Depth counts the enclosing objects: the line's own object and 126 arrays make 127 levels,
    // which is accepted, while 127 arrays make 128 and are refused.
    const std::string deep_params_127 = R"({"id":1,"params":)" + nested(126) + "}";
    const std::string deep_params_128 = R"({"id":1,"params":)" + nested(127) + "}";
    // The error object adds a level of its own, so 126 arrays under data already reach 128.
    const std::string deep_data_128 = R"({"id":1,"error":{"code":1,"data":)" + nested(126) + "}}";
    // An unknown member is skipped without being held to the depth limit: about 5000 levels pass
    // here.
    const std::string deep_skipped = R"({"id":1,"extra":)" + nested(5000) + "}";
    // An id must be an integer in the u64 range: 18446744073709551615 decodes, one more is read as
    // floating point and fails, and so does 1.0. A known member may appear once, even if its first
    // value is null, while an unknown one such as jsonrpc may repeat with any value. Blank space
    // around the object is accepted; a byte order mark before it or other text after it is not.
    const Case cases[] = {
        {R"({"id":0,"result":{}})", "id=0 result={}"},
        {R"({"id":18446744073709551615,"result":1})", "id=18446744073709551615 result=1"},
        {R"({"id":18446744073709551616})", "error: invalid type: floating point `18446744073709552000.0`, expected u64"},
        {R"({"id":-1})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"id":1.0})", "error: invalid type: floating point `1.0`, expected u64"},
        {R"({"id":1e3})", "error: invalid type: floating point `1000.0`, expected u64"},
        {R"({"id":"1"})", "error: invalid type: string \"1\", expected u64"},
        {R"({"id":[1]})", "error: invalid type: sequence, expected u64"},
        {R"({"id":null,"method":null,"params":null,"result":null,"error":null})", "empty"},
        {R"({"id":3,"result":null})", "id=3"},
        {R"({"id":3,"error":null,"result":5})", "id=3 result=5"},
        {R"({"id":3,"error":{}})", R"(id=3 error=RpcError { code: null, message: "", data: None })"},
        {R"({"id":3,"error":{"code":-32602,"message":"bad","data":{"k":[1]},"other":[[]]}})",
         R"(id=3 error=RpcError { code: -32602, message: "bad", data: Some({"k":[1]}) })"},
        {R"({"id":3,"error":{"code":"send","data":null}})", R"(id=3 error=RpcError { code: "send", message: "", data: None })"},
        {R"({"id":3,"error":{"code":"send","message":null}})", "error: invalid type: null, expected a string"},
        {R"({"id":3,"error":"boom"})", "error: invalid type: string \"boom\", expected struct RpcError"},
        {R"({"id":3,"error":[1]})", "error: invalid type: sequence, expected struct RpcError"},
        {R"({"id":3,"error":{"code":1,"code":2}})", "error: duplicate field `code`"},
        {R"({"jsonrpc":"1.0","method":"m","params":{"a":1}})", R"(method=m params={"a":1})"},
        {R"({"method":"session/updated","params":[1,"x"]})", R"(method=session/updated params=[1,"x"])"},
        {R"({"jsonrpc":"2.0","jsonrpc":5,"id":9})", "id=9"},
        {R"({"method":5})", "error: invalid type: integer `5`, expected a string"},
        {R"({"id":1,"id":2})", "error: duplicate field `id`"},
        {R"({"id":null,"id":2})", "error: duplicate field `id`"},
        {R"({"result":1,"result":2})", "error: duplicate field `result`"},
        {"{\"id\":1}   \t\r\n", "id=1"},
        {"  {\"id\":1}", "id=1"},
        {R"({"id":1}x)", "error: trailing characters"},
        {R"({"id":1}{})", "error: trailing characters"},
        {"\xEF\xBB\xBF{\"id\":1}", "error: expected value at the start of the line"},
        {"5", "error: invalid type: integer `5`, expected struct Incoming"},
        {"\"x\"", "error: invalid type: string \"x\", expected struct Incoming"},
        {"null", "error: invalid type: null, expected struct Incoming"},
        {"[1]", "error: invalid type: sequence, expected struct Incoming"},
        {deep_params_127, "id=1 params=" + nested(126)},
        {deep_params_128, "error: recursion limit exceeded"},
        {deep_data_128, "error: recursion limit exceeded"},
        {deep_skipped, "id=1"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_incoming(c.line);
        // Success and failure share one string, so a line that decodes when it should fail, or
        // fails with other words, shows up in the same comparison.
        const std::string got = decoded ? summary(*decoded) : "error: " + decoded.error().message;
        // Cut to 120 characters because the deeply nested lines run to as many as ten thousand
        // brackets.
        EXPECT_EQ(got, c.outcome) << c.line.substr(0, 120);
    }
}

TEST(DecodeIncoming, SyntaxErrorsAreValuesWithText) {
    // Besides broken syntax these hold a byte that is not valid UTF-8, a number beyond the range
    // of a double and a raw NUL inside a string. The last needs its length of 11 given, since
    // construction from a plain C string would stop at the NUL.
    const std::string lines[] = {"", "{", "{\"id\":}", "{\"a\":\"\xFF\"}", "{\"id\":1,}", "{'id':1}", "{\"id\":1e400}",
                                 std::string("{\"a\":\"x\0y\"}", 11)};
    for (const auto& line : lines) {
        auto decoded = decode_incoming(line);
        ASSERT_FALSE(decoded) << line;
        EXPECT_FALSE(decoded.error().message.empty());
        // The JSON library starts its exception texts with this marker; the message handed on must
        // not contain it.
        EXPECT_EQ(decoded.error().message.find("[json.exception"), std::string::npos) << decoded.error().message;
    }
}

TEST(EncodeRequest, EnvelopeMembersInOrder) {
    struct Case {
        Request request;
        std::string line;
    };
    // The params list "b" before "a" to show that members keep the order they were put in. Null
    // params are written out rather than dropped, and an id of 0 is written too; only the
    // notification has no id member.
    const Case cases[] = {
        {Request::notification("initialized", Json::object()), R"({"jsonrpc":"2.0","method":"initialized","params":{}})"},
        {Request::call(7, "initialize", Json{{"b", 1}, {"a", "x\ny"}}),
         R"({"jsonrpc":"2.0","id":7,"method":"initialize","params":{"b":1,"a":"x\ny"}})"},
        {Request::call(0, "m\"q", Json(nullptr)), R"({"jsonrpc":"2.0","id":0,"method":"m\"q","params":null})"},
        {Request::call(18446744073709551615ull, "session/turn/queue/steer", Json::array()),
         R"({"jsonrpc":"2.0","id":18446744073709551615,"method":"session/turn/queue/steer","params":[]})"},
    };
    for (const auto& c : cases) {
        // Starting with text already in the string shows that encode_request appends and does not
        // clear it. The exact comparison also shows that no line end is added.
        std::string out = "prefix:";
        encode_request(c.request, out);
        EXPECT_EQ(out, "prefix:" + c.line);
    }
}

TEST(RpcErrorTest, CodeTextAndConfigurationErrors) {
    struct Case {
        std::string error;  // the "error" member of a reply
        std::string code_text;
        bool config;
    };
    // A string code is given bare and any other as compact JSON, with "null" for a missing one. A
    // configuration error needs the string code invalid_params together with a data object whose
    // kind is exactly "configuration": a number as code, a capital letter or data in an array all
    // give false. Where kind stands among the members does not matter.
    const Case cases[] = {
        {R"({"code":"invalid_params","data":{"kind":"configuration"}})", "invalid_params", true},
        {R"({"code":"invalid_params","data":{"x":1,"kind":"configuration"}})", "invalid_params", true},
        {R"({"code":-32602,"data":{"kind":"configuration"}})", "-32602", false},
        {R"({"code":"invalid_params","data":{"kind":"Configuration"}})", "invalid_params", false},
        {R"({"code":"invalid_params","data":["configuration"]})", "invalid_params", false},
        {R"({"code":"invalid_params","data":"configuration"})", "invalid_params", false},
        {R"({"code":"invalid_params","data":{}})", "invalid_params", false},
        {R"({"code":"invalid_params"})", "invalid_params", false},
        {R"({"code":"\"invalid_params\""})", "\"invalid_params\"", false},
        {R"({})", "null", false},
        {R"({"code":true})", "true", false},
        {R"({"code":1.5})", "1.5", false},
        {R"({"code":{"a":[1,2]}})", R"({"a":[1,2]})", false},
    };
    for (const auto& c : cases) {
        auto decoded = decode_incoming(R"({"id":1,"error":)" + c.error + "}");
        // Both the Result and its optional error are dereferenced below, so both are asserted.
        ASSERT_TRUE(decoded && decoded->error) << c.error;
        EXPECT_EQ(decoded->error->code_text(), c.code_text) << c.error;
        EXPECT_EQ(decoded->error->is_config_error(), c.config) << c.error;
    }
    // An error made locally has a string code like one from a reply, but no data, so it cannot
    // count as a configuration error.
    const RpcError sent = RpcError::synthetic("send", "broken pipe");
    EXPECT_EQ(sent.code_text(), "send");
    EXPECT_FALSE(sent.data.has_value());
    EXPECT_FALSE(sent.is_config_error());
    EXPECT_EQ(sent.debug_text(), R"(RpcError { code: "send", message: "broken pipe", data: None })");
}

namespace compact_entry = qarv::server::compact_entry;

// The entries of a reply's /state/history are kept as compact text. Whatever the
// line holds, the result must write exactly what the tree of the whole result
// writes, and fail with the same text where the tree fails.
TEST(DecodeIncoming, HistoryEntriesOfAStateKeepTheTreesJson) {
    struct Case {
        const char* name;
        std::string result;  // the "result" member's text
        std::size_t compact;  // how many history items are held as compact text
    };
    // The line, the result, the state, the history array and the entry make five levels; with 122
    // arrays that is 127, the deepest that decodes.
    const std::string deep_entry = R"({"state":{"history":[{"id":"d","x":)" + nested(122) + "}]}}";
    // The count covers objects directly in the final /state/history. With a repeated history the
    // later [7,{"id":"second"}] wins and gives 1; with a repeated state the later one has no
    // history and gives 0. An object inside an array item is not counted either.
    const Case cases[] = {
        {"entries of every shape",
         R"({"state":{"eventId":3,"history":[{"id":"a","type":"message","content":[{"type":"text","text":"hi \"q\" \\ \u00e9 \u0001"}]},
           {"id":"b","n":[-1,0,18446744073709551615,-9223372036854775808,1.5,1e300,-0.0,2.0],"t":true,"f":false,"z":null,"o":{},"e":[]}]}})",
         2},
        {"a repeated key keeps its first place and last value",
         R"({"state":{"history":[{"id":"a","k":1,"m":{"x":1,"y":2,"x":3},"k":[4]}]}})", 1},
        {"items that are not objects stay as they are",
         R"({"state":{"history":[null,1,"s",[{"id":"in-array"}],{"id":"last"}]}})", 1},
        {"a repeated history member keeps its last value",
         R"({"state":{"history":[{"id":"first"}],"other":{"history":[{"id":"no"}]},"history":[7,{"id":"second"}]}})",
         1},
        {"a repeated state member keeps its last value",
         R"({"state":{"history":[{"id":"first"}]},"state":{"session":{"id":"s"}}})", 0},
        {"history outside a state is a plain value",
         R"({"history":[{"id":"top"}],"items":[{"state":{"history":[{"id":"deeper"}]}}]})", 0},
        {"a state that is not an object", R"({"state":[{"history":[{"id":"x"}]}]})", 0},
        {"an empty history", R"({"state":{"history":[]}})", 0},
        {"an entry nested to the depth limit", deep_entry, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = R"({"jsonrpc":"2.0","id":9,"result":)" + c.result + "}";
        // Parses the result's text alone, apart from the envelope, to get a plain tree as the
        // reference.
        auto tree = json::parse(c.result);
        ASSERT_TRUE(tree) << tree.error();
        auto decoded = decode_incoming(line);
        ASSERT_TRUE(decoded) << decoded.error().message;
        ASSERT_TRUE(decoded->result);
        // Both writers must put out a held entry as the JSON it stands for, so a mix of text and
        // tree items reads like a plain tree, down to the form of numbers such as -0.0, 2.0 and
        // 1e300.
        EXPECT_EQ(json::to_compact(*decoded->result), json::to_compact(*tree));
        EXPECT_EQ(json::to_pretty(*decoded->result), json::to_pretty(*tree));
        std::size_t compact = 0;
        const Json* state = json::member(*decoded->result, "state");
        const Json* history = state ? json::member(*state, "history") : nullptr;
        if (history && history->is_array()) {
            for (const Json& item : *history) {
                // A binary item is one held as compact text; any other is an ordinary tree item
                // and is left out of the count.
                if (!item.is_binary()) continue;
                ++compact;
                const qarv::server::raw_json::RawJson raw(item);
                // Compares dumped text and not values, since == would let 2 pass for 2.0.
                EXPECT_EQ(raw.json().dump(), json::parse(raw.compact_text())->dump());
            }
        }
        EXPECT_EQ(compact, c.compact);
    }

    // Past the depth limit inside an entry: the same failure as anywhere else.
    const std::string too_deep = R"({"id":1,"result":{"state":{"history":[{"x":)" + nested(124) + "}]}}}";
    const std::string same_depth = R"({"id":1,"result":{"state":{"other":[{"x":)" + nested(124) + "}]}}}";
    auto a = decode_incoming(too_deep);
    auto b = decode_incoming(same_depth);
    ASSERT_FALSE(a);
    ASSERT_FALSE(b);
    EXPECT_EQ(a.error().message, b.error().message);
}

// The reader's text of an entry is what the store holds: taken over as it is
// (the same bytes, not a copy), read back as the entry's tree, scanned without
// a parse; a tree is always looked at.
TEST(RawJson, HoldsTheReadersTextAsItIs) {
    using qarv::server::raw_json::RawJson;
    const std::string text = R"({"id":"a","kind":"todo","text":"caf\u00e9 \"q\""})";
    auto decoded = decode_incoming(R"({"id":1,"result":{"state":{"history":[)" + text + "]}}}");
    ASSERT_TRUE(decoded) << decoded.error().message;
    ASSERT_TRUE(decoded->result);
    // A reference that is not const, because the item is moved out further down.
    Json& item = decoded->result->at("state").at("history").at(0);
    ASSERT_TRUE(item.is_binary());
    const Json tree = *json::parse(text);
    const std::string written = json::to_compact(tree);
    EXPECT_EQ(json::to_compact(item), written);
    EXPECT_EQ(json::to_pretty(item), json::to_pretty(tree));

    // The address must be taken before the move. Finding it again in raw shows that the buffer
    // changed owner and was not copied; item is not read after this.
    const char* bytes = item.get_binary().view().data();
    const RawJson raw(std::move(item));
    ASSERT_TRUE(raw.is_compact());
    EXPECT_EQ(raw.compact_text().data(), bytes);
    EXPECT_EQ(raw.compact_text(), written);
    EXPECT_EQ(raw.json(), tree);
    std::string out;
    raw.write(out);
    EXPECT_EQ(out, written);
    // The needle includes its quotes, so it matches a string as a whole and not part of a longer
    // one.
    EXPECT_TRUE(raw.may_hold("\"todo\""));
    EXPECT_FALSE(raw.may_hold("\"worktree\""));
    // The callback's result is a string of its own, so nothing refers to the tree once with_tree
    // returns.
    EXPECT_EQ(raw.with_tree([](const Json& t) { return t.at("id").get<std::string>(); }), "a");

    const RawJson copy = raw;
    // A copy has its own buffer with equal text, so neither object depends on how long the other
    // lives.
    EXPECT_NE(copy.compact_text().data(), raw.compact_text().data());
    EXPECT_EQ(copy.compact_text(), written);
    EXPECT_EQ(copy, raw);
    const RawJson as_tree(tree);
    EXPECT_FALSE(as_tree.is_compact());
    // True although the tree has no such string: without text to scan the answer is a cautious
    // yes. A false rules the string out, while a true only means the tree must be looked at.
    EXPECT_TRUE(as_tree.may_hold("\"worktree\""));
    // Equality goes by the JSON held, so a tree and a compact text of the same entry compare
    // equal.
    EXPECT_EQ(as_tree, raw);
}

// A text's length is held in one byte up to 254 and in five from 255 on: every
// length on either side reads back whole, copied and written.
TEST(CompactText, KeepsTextsOfEveryLength) {
    using qarv::server::compact_text::CompactText;
    for (std::size_t n : {0u, 1u, 253u, 254u, 255u, 256u, 70000u}) {
        SCOPED_TRACE(n);
        // From two bytes on the text is a quoted string, with the quotes counted in: 254 gives 252
        // letters. One byte is the number 1, and zero gives an empty text.
        const std::string text = n < 2 ? std::string(n, '1') : "\"" + std::string(n - 2, 'x') + "\"";
        const CompactText held(text);
        EXPECT_EQ(held.view(), text);
        const CompactText copy = held;
        EXPECT_EQ(copy.view(), text);
        // The inner CompactText is a copy to hand over, so held keeps its own. The writer must
        // return the text unchanged at each length.
        EXPECT_EQ(json::to_compact(Json::binary(CompactText(held))), text);
    }
    EXPECT_TRUE(CompactText().view().empty());
}

// Equal values of equal types all the way down (Json's == counts 5 and 5u equal).
bool same(const Json& a, const Json& b) {
    // Comes first because the value comparison further down would accept a signed 5 for an
    // unsigned one.
    if (a.type() != b.type()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Walks both objects in step, so the order of the keys counts as well. The sizes are
        // already known to be equal, which keeps j from running past the end.
        auto j = b.items().begin();
        for (const auto& [k, v] : a.items()) {
            if (k != j.key() || !same(v, j.value())) return false;
            ++j;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    // Negative and positive zero compare equal, so the sign bit is checked as well.
    if (a.is_number_float()) return std::signbit(a.get<double>()) == std::signbit(b.get<double>()) && a == b;
    return a == b;
}

// Draws a value by kind: scalar, text, array or object. Below depth 4 only the first two remain,
// which ends the recursion: a container at depth 4 can hold nothing but leaves.
Json random_value(std::mt19937& rng, int depth) {
    // Chosen for what a writer has to escape or pass through: quotes, backslashes, control
    // characters and multi-byte UTF-8. The entry with a NUL gives its length of 6, or the string
    // would end at that byte.
    static const std::vector<std::string> texts = {
        "", "a", "id", "quote \" and \\ back", "line\nfeed\ttab\r", std::string("nul\0x\x1f", 6), "caf\xc3\xa9",
        "\xf0\x9f\x98\x80 wide", "/slash/", "\x7f", "\xe2\x80\xa8"};
    // The smallest 64-bit integer is written as a subtraction because 9223372036854775808 does not
    // fit a signed literal.
    static const std::vector<Json> scalars = {
        Json(nullptr), Json(true), Json(false), Json(0u), Json(-1), Json(std::int64_t{-9223372036854775807 - 1}),
        Json(std::uint64_t{18446744073709551615u}), Json(0.5), Json(-0.0), Json(1e300), Json(123456.789e-20),
        Json(3.0), Json(0.1)};
    const int kind = static_cast<int>(rng() % (depth > 4 ? 2 : 4));
    if (kind == 0) return scalars[rng() % scalars.size()];
    if (kind == 1) return texts[rng() % texts.size()];
    const std::size_t n = rng() % 5;
    if (kind == 2) {
        Json a = Json::array();
        for (std::size_t i = 0; i < n; ++i) a.push_back(random_value(rng, depth + 1));
        return a;
    }
    Json o = Json::object();
    // The index at the end makes each key unique, even when the same text is drawn twice. This
    // matters because the fast reader refuses an object with a repeated key.
    for (std::size_t i = 0; i < n; ++i) o[texts[rng() % texts.size()] + std::to_string(i)] = random_value(rng, depth + 1);
    return o;
}

TEST(CompactEntry, FastReadOfCompactTextEqualsTheParser) {
    // A fixed seed with plain remainders, not a distribution, repeats the same 3000 values on each
    // run, so a failure can be reproduced.
    std::mt19937 rng(7);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = json::to_compact(random_value(rng, 0));
        const auto fast = compact_entry::parse_text(text);
        const auto slow = json::parse(text);
        ASSERT_TRUE(slow) << text;
        ASSERT_TRUE(fast) << text;
        // Uses same() and not ==, so a number read with another type or a lost minus sign counts
        // as a difference.
        ASSERT_TRUE(same(*fast, *slow)) << text;
    }
    // Texts outside the compact form, valid or not, are left to the parser.
    const std::string deep = std::string(128, '[') + std::string(128, ']');
    // The first two are valid JSON but contain spaces, and the object repeats a key. The nested
    // one has 128 levels, one above what the fast reader takes. The rest are malformed or cut
    // short, and each must give an empty result.
    for (const std::string& text : std::vector<std::string>{" 1", "[1, 2]", R"({"a":1,"a":2})", R"("\u00zz")", deep, "[1,]", "{\"a\":1",
          "01", "1.", "-", "\"\xff\"", "\"a", "tru", "[1]x", "\"\x01\""}) {
        EXPECT_FALSE(compact_entry::parse_text(text)) << text;
    }
    // Just within the depth limit, the largest integers, escapes write_string does not make.
    const std::string limit = std::string(127, '[') + std::string(127, ']');
    // The third integer is one past the u64 range, so this also checks that the fast reader turns
    // it into the same kind of number as the parser does.
    for (const std::string& text : {limit, std::string("[18446744073709551615,-9223372036854775808,18446744073709551616]"),
                                    std::string(R"(["\u0041\/","\ud83d\ude00"])")}) {
        const auto fast = compact_entry::parse_text(text);
        // The fast reader has to take these texts itself; an empty result, correct for the list
        // above, is a failure here.
        ASSERT_TRUE(fast) << text;
        EXPECT_TRUE(same(*fast, *json::parse(text))) << text;
    }
}

}  // namespace
