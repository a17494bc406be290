/*
 * Checks the JSON records that describe agents and the request to switch between them. Decoding is
 * run over a table of object and array forms, then encoding is compared byte for byte, which fixes
 * key order as well as content. A final test relies on equality looking at the description, so
 * that a list with one changed text counts as different.
 */
#include "server/proto_agents.hpp"

#include <gtest/gtest.h>

namespace qarv::server::proto_agents {
namespace {

TEST(ProtoAgents, Decode) {
    using S = AgentSafety;
    using T = AgentType;
    // Unknown names are tolerated but wrong types are not. "worker" becomes Other and an
    // unrecognised or upper-case safety becomes Neutral, while null or a number in either place
    // fails the record. A missing agentType means Agent, not Other. The array form fills fields in
    // order and may stop early, but a sixth element fails.
    struct {
        std::string text;
        std::optional<AgentSummary> expected;  // nothing: the record fails
    } cases[] = {
        {R"({"name":"plan","displayName":"Plan"})", AgentSummary{"plan", "Plan", "", S::Neutral, T::Agent}},
        {R"({"name":"x","agentType":"worker"})", AgentSummary{"x", "", "", S::Neutral, T::Other}},
        {R"({"name":"x","agentType":"subagent","safety":"yolo"})", AgentSummary{"x", "", "", S::Yolo, T::Subagent}},
        {R"({"name":"x","safety":"neutral"})", AgentSummary{"x", "", "", S::Neutral, T::Agent}},
        {R"({"name":"x","safety":"unknown"})", AgentSummary{"x", "", "", S::Neutral, T::Agent}},
        {R"({"name":"x","safety":"YOLO"})", AgentSummary{"x", "", "", S::Neutral, T::Agent}},
        {R"({"safety":"destructive","description":"d"})", AgentSummary{"", "", "d", S::Destructive, T::Agent}},
        {R"({"name":"x","extra":{"a":1}})", AgentSummary{"x", "", "", S::Neutral, T::Agent}},
        {R"(["plan","Plan"])", AgentSummary{"plan", "Plan", "", S::Neutral, T::Agent}},
        {R"(["a","A","d","safe","other"])", AgentSummary{"a", "A", "d", S::Safe, T::Other}},
        {R"(["a","A","d","safe","other",1])", std::nullopt},
        {R"({"name":"x","safety":null})", std::nullopt},
        {R"({"name":null})", std::nullopt},
        {R"({"name":"x","agentType":3})", std::nullopt},
        {R"("plan")", std::nullopt},
        {R"(5)", std::nullopt},
        {R"(null)", std::nullopt},
    };
    for (const auto& c : cases) {
        // The parse result is dereferenced unchecked, so each row must be valid JSON even when the
        // record is meant to fail.
        auto decoded = record::decode<AgentSummary>(*json::parse(c.text));
        if (c.expected) {
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message;
            EXPECT_EQ(*decoded, *c.expected) << c.text;
        } else {
            EXPECT_FALSE(decoded) << c.text;
        }
    }
}

TEST(ProtoAgents, EncodeWritesEveryKeyInOrder) {
    // The unrecognised words are not kept: "worker" is written back as "other" and "?" as
    // "neutral". Keys missing from the input are written as empty strings.
    auto unknown = record::decode<AgentSummary>(*json::parse(R"({"name":"x","agentType":"worker","safety":"?"})"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(json::to_compact(encode(*unknown)),
              R"({"name":"x","displayName":"","description":"","safety":"neutral","agentType":"other"})");
    AgentSummary plan{"plan", "Plan", "Think first", AgentSafety::Safe, AgentType::Subagent};
    EXPECT_EQ(json::to_compact(encode(plan)),
              R"({"name":"plan","displayName":"Plan","description":"Think first","safety":"safe","agentType":"subagent"})");
    EXPECT_EQ(record::decode<AgentSummary>(encode(plan)), plan);
}

TEST(ProtoAgents, SwitchParamsBytes) {
    EXPECT_EQ(json::to_compact(encode(AgentSwitchParams{"s1", "plan"})), R"({"sessionId":"s1","agentName":"plan"})");
    // An empty agent name is still written as a key, and the quote in the session id has to be
    // escaped.
    EXPECT_EQ(json::to_compact(encode(AgentSwitchParams{"s\"2", ""})), R"({"sessionId":"s\"2","agentName":""})");
}

TEST(ProtoAgents, ListsDifferingInOneDescriptionDiffer) {
    // The omitted safety and type take their defaults on both sides, leaving the description as
    // the sole difference after the edit below.
    std::vector<AgentSummary> a{{"a", "A", "one"}, {"b", "B", ""}};
    auto b = a;
    EXPECT_EQ(a, b);
    b[0].description = "two";
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace qarv::server::proto_agents
