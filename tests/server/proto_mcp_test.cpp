/*
 * Feeds raw JSON text to the decoder for MCPState and checks what comes out: which sources
 * survive, which defaults are filled in, and what the lookups on a decoded state return. Text goes
 * through json::parse and record::decode, and the result is compared by source names or as whole
 * structs. The lookup tests build their input with the same decoder, so a decoding fault shows up
 * in them as well. The main rule under test is one of scope: a faulty entry in the source list
 * costs that entry alone, while a faulty member beside the list fails the whole state.
 */
#include "server/proto_mcp.hpp"

#include <gtest/gtest.h>

namespace qarv::server::proto_mcp {
namespace {

using Names = std::vector<std::string>;

// Reports a failed decode with the offending text, then hands back an empty state, because a fatal
// ASSERT cannot be used in a function that returns a value. Callers therefore check the size of
// `sources` before indexing it. The text must be valid JSON: the parse result is dereferenced with
// no check of its own.
MCPState decode_state(const std::string& text) {
    auto decoded = record::decode<MCPState>(*json::parse(text));
    EXPECT_TRUE(decoded) << text << ": " << (decoded ? "" : decoded.error().message);
    return decoded ? *decoded : MCPState{};
}

// Keeps list order and repeated names, so a comparison also shows that the survivors were not
// reordered: a, bad b, c must give {"a","c"}.
Names names(const MCPState& state) {
    Names out;
    for (const auto& s : state.sources) out.push_back(s.name);
    return out;
}

// A source line with the four required members; `extra` is spliced in.
std::string src(const std::string& name, const std::string& extra = "") {
    // The closing brace is added last, so `extra` must be empty or start with a comma, as in
    // `,"pluginName":7`. The name goes in unescaped and so cannot hold a quote or a backslash.
    return R"({"name":")" + name + R"(","kind":"server","transport":"stdio","status":"connected")" + extra + "}";
}

// Separates three outcomes: a state that fails, a state that decodes with no sources, and one that
// keeps some. Leaving `sources` out gives an empty list, but null or an object in its place fails
// the state. Inside a source, null is refused even for members that may be left out, such as
// displayName, whereas connectorError beside the list takes null as absent. Records may also be
// arrays in member order; trailing members may be missing, but a state of five elements is too
// long.
TEST(ProtoMcp, StateDecodeKeepsGoodSourcesAndFailsOnlyOutsideTheList) {
    struct {
        const char* what;
        std::string text;
        // An empty list is not the same as nothing here: Names{} demands a successful decode whose
        // sources were all dropped or never given.
        std::optional<Names> kept;  // nothing: the whole state fails
    } cases[] = {
        {"empty object", "{}", Names{}},
        {"sources empty array", R"({"sources":[]})", Names{}},
        {"sources null", R"({"sources":null})", std::nullopt},
        {"sources an object", R"({"sources":{}})", std::nullopt},
        {"sibling kept beside an unknown status",
         "{\"sources\":[" + src("a") + R"(,{"name":"b","kind":"server","transport":"t","status":"asleep"},)" +
             src("c") + "]}",
         Names{"a", "c"}},
        {"displayName null drops its source", "{\"sources\":[" + src("a", R"(,"displayName":null)") + "," + src("b") + "]}",
         Names{"b"}},
        {"tool description null drops its source",
         "{\"sources\":[" + src("a", R"(,"tools":[{"name":"t","description":null}])") + "," + src("b") + "]}",
         Names{"b"}},
        {"tool without name drops its source", "{\"sources\":[" + src("a", R"(,"tools":[{}])") + "]}", Names{}},
        {"missing name", R"({"sources":[{"kind":"server","transport":"t","status":"enabled"}]})", Names{}},
        {"number where a string belongs", "{\"sources\":[" + src("a", R"(,"pluginName":7)") + "]}", Names{}},
        {"unknown kind", R"({"sources":[{"name":"a","kind":"plugin","transport":"t","status":"enabled"}]})", Names{}},
        {"kind in case-folded form", R"({"sources":[{"name":"a","kind":"Server","transport":"t","status":"enabled"}]})",
         Names{}},
        {"enum object form", R"({"sources":[{"name":"a","kind":{"connector":null},"transport":"t","status":{"needs_auth":null}}]})",
         Names{"a"}},
        {"enum object form needs null", R"({"sources":[{"name":"a","kind":{"connector":1},"transport":"t","status":"enabled"}]})",
         Names{}},
        {"enum object form with two members",
         R"({"sources":[{"name":"a","kind":{"connector":null,"server":null},"transport":"t","status":"enabled"}]})", Names{}},
        {"a source that is not an object", "{\"sources\":[5,\"x\",null," + src("a") + "]}", Names{"a"}},
        {"discoveryErrors null", R"({"discoveryErrors":null})", std::nullopt},
        {"discovery error not a string", R"({"discoveryErrors":{"a":1}})", std::nullopt},
        {"connectorError a number", R"({"connectorError":3})", std::nullopt},
        {"connectorError null is absent", R"({"connectorError":null,"manageConnectorsUrl":null})", Names{}},
        {"unknown members ignored", "{\"x\":[1],\"sources\":[" + src("a", R"(,"extra":{"y":null})") + "]}", Names{"a"}},
        {"positional state", "[[" + src("a") + "],{\"a\":\"boom\"},\"down\"]", Names{"a"}},
        {"positional state, too long", R"([[],{},null,null,null])", std::nullopt},
        {"positional source", R"({"sources":[["a","A","connector","http","disabled",[["t","d",false]],null,"plug"]]})",
         Names{"a"}},
        {"state a string", R"("sources")", std::nullopt},
        {"state null", "null", std::nullopt},
    };
    // Calls record::decode directly instead of decode_state, which would record a test failure for
    // the cases that are meant to be refused.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto decoded = record::decode<MCPState>(*json::parse(c.text));
        // A refused state has no value to read, so the case ends here, before the dereference
        // below.
        if (!c.kept) {
            EXPECT_FALSE(decoded);
            continue;
        }
        // Fatal, because the next step dereferences the result; an unexpected refusal therefore
        // also stops the cases after it.
        ASSERT_TRUE(decoded) << decoded.error().message;
        EXPECT_EQ(names(*decoded), *c.kept);
    }
}

// Compares whole structs, so a field that silently changes its default is caught without a check
// of its own.
TEST(ProtoMcp, FieldsDefaultsAndForms) {
    // Only the required members: every other field takes its default.
    MCPState minimal = decode_state("{\"sources\":[" + src("a") + "]}");
    // decode_state returns an empty state on failure, so the size has to hold before element 0 is
    // read.
    ASSERT_EQ(minimal.sources.size(), 1u);
    EXPECT_EQ(minimal.sources[0], (MCPSourceSummary{"a", "", MCPSourceKind::server, "stdio",
                                                    MCPSourceStatus::connected, {}, std::nullopt, std::nullopt}));
    // With no displayName the label falls back to the name; below, "GitHub" is given and wins over
    // "gh".
    EXPECT_EQ(minimal.sources[0].label(), "a");
    EXPECT_TRUE(minimal.discovery_errors.empty());
    EXPECT_FALSE(minimal.connector_error);
    EXPECT_FALSE(minimal.manage_connectors_url);

    MCPState full = decode_state(R"({"sources":[{"name":"gh","displayName":"GitHub","kind":"connector",
        "transport":"http","status":"needs_setup","tools":[{"name":"t1"},{"name":"t2","description":"d","enabled":false}],
        "error":"boom","pluginName":"p"}],"discoveryErrors":{"b":"y","a":"x","\u00e9":"z","Z":"w"},
        "connectorError":"down","manageConnectorsUrl":"https://m.test"})");
    ASSERT_EQ(full.sources.size(), 1u);
    // Tool t1 gives only its name and so gets an empty description and enabled = true, while t2
    // overrides both.
    EXPECT_EQ(full.sources[0], (MCPSourceSummary{"gh", "GitHub", MCPSourceKind::connector, "http",
                                                 MCPSourceStatus::needs_setup,
                                                 {{"t1", "", true}, {"t2", "d", false}}, "boom", "p"}));
    EXPECT_EQ(full.sources[0].label(), "GitHub");
    // Ordered by the bytes of the names: upper case before lower, UTF-8 after ASCII.
    Names keys;
    for (const auto& [k, v] : full.discovery_errors) keys.push_back(k);
    // The input order is b, a, é, Z. The first bytes are 0x5A for Z, 0x61 for a, 0x62 for b and
    // 0xC3 for é, which gives the order expected here.
    EXPECT_EQ(keys, (Names{"Z", "a", "b", "\u00e9"}));
    EXPECT_EQ(full.connector_error, "down");
    EXPECT_EQ(full.manage_connectors_url, "https://m.test");

    // Every status, by string and by the one-member object form.
    for (auto status : {MCPSourceStatus::disabled, MCPSourceStatus::connected, MCPSourceStatus::enabled,
                        MCPSourceStatus::needs_auth, MCPSourceStatus::needs_setup, MCPSourceStatus::unavailable}) {
        // The text comes from wire_name itself, so this loop proves that encoding and decoding
        // agree, not how a status is spelled. Spellings are pinned by the literal JSON in the
        // other tests.
        const std::string wire(wire_name(status));
        EXPECT_EQ(record::decode<MCPSourceStatus>(Json(wire)), status) << wire;
        Json object = Json::object();
        // The member's value has to be null; the table in the first test shows {"connector":1}
        // being refused.
        object[wire] = nullptr;
        EXPECT_EQ(record::decode<MCPSourceStatus>(object), status) << wire;
    }
    EXPECT_EQ(record::decode<MCPSourceKind>(*json::parse(R"({"connector":null})")), MCPSourceKind::connector);
}

// Pins the order of the search: exact names are tried over the whole list before any label is
// compared with case folded, and within the folded step the earlier source wins. So "github" finds
// the second source although the first one's label folds to the same text, and "GITHUB", which is
// nobody's exact name, finds the first.
TEST(ProtoMcp, ResolveSource) {
    // A display name that folds to a later source's name, twins, and a German sharp s.
    MCPState state = decode_state("{\"sources\":[" + src("first", R"(,"displayName":"GitHub")") + "," +
                                  src("github") + "," + src("s1", R"(,"displayName":"Straße")") + "," +
                                  src("Docs") + "," + src("DOCS") + "," + src("x", R"(,"displayName":"Shown")") + "]}");
    struct {
        std::string query;
        std::optional<std::string> found;  // the source's name
    } cases[] = {
        {"github", "github"},   // exact name beats the earlier folded label
        {"GITHUB", "first"},    // no exact name: the first folded label
        {"STRASSE", "s1"},      // full folding: ß is ss
        {"strasse", "s1"},
        {"DOCS", "DOCS"},       // exact
        {"docs", "Docs"},       // folded twins: the first
        {"x", "x"},             // the name itself, exactly
        {"X", std::nullopt},    // a name differing in case does not match a source shown by another label
        {"shown", "x"},
        {" github", std::nullopt},  // not trimmed
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const MCPSourceSummary* found = state.resolve_source(c.query);
        // The name is compared rather than the label, since only the name tells the twins Docs and
        // DOCS apart. A null result becomes an empty optional, so a miss is compared like any
        // other value.
        EXPECT_EQ(found ? std::optional<std::string>(found->name) : std::nullopt, c.found) << c.query;
    }
    EXPECT_EQ(MCPState{}.resolve_source("a"), nullptr);
}

TEST(ProtoMcpQueries, StatusesAndNeedsAuthListServersOnly) {
    MCPState state = decode_state(
        R"({"sources":[
          {"name":"b","kind":"server","transport":"t","status":"needs_auth"},
          {"name":"c1","kind":"connector","transport":"t","status":"needs_auth"},
          {"name":"a","kind":"server","transport":"t","status":"unavailable"},
          {"name":"c2","kind":"connector","transport":"t","status":"connected"},
          {"name":"d","kind":"server","transport":"t","status":"needs_auth"}]})");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    // The result follows list order, b, a, d, and is not sorted. Connector c1 also has needs_auth,
    // so its absence from both results shows that filtering is by kind and not by status.
    EXPECT_EQ(state.statuses(), (Pairs{{"b", "needs_auth"}, {"a", "unavailable"}, {"d", "needs_auth"}}));
    EXPECT_EQ(state.needs_auth(), (Names{"b", "d"}));
}

}  // namespace
}  // namespace qarv::server::proto_mcp
