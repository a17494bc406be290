/*
 * Checks how JSON becomes session records through record::decode: the exact error text for bad
 * input, then the values and defaults for good input. The tables pair a JSON text with its
 * expected outcome, and outcome<T> reduces a decode result to one string so that different record
 * types can share a table. Records are accepted as objects, matched by member name, and as arrays,
 * matched by position. The session status is the lenient exception, since input it does not know
 * becomes a value of its own instead of an error.
 */
#include <gtest/gtest.h>

#include "server/types.hpp"

namespace {

using namespace qarv::server::types;
namespace record = qarv::server::record;
namespace children = qarv::server::proto_children;

// Gives "ok" or the error message and drops the decoded value, so a table row using it proves that
// the input is accepted, not what was read from it. The values are checked in FieldsAndDefaults.
template <typename T>
std::string outcome(const std::string& input) {
    auto decoded = record::decode<T>(Json::parse(input));
    return decoded ? "ok" : decoded.error().message;
}

TEST(DecodeSessionRecords, ErrorMessages) {
    using Fn = std::string (*)(const std::string&);
    // Every instantiation of outcome<T> has the same signature, so a plain function pointer in
    // each row picks the record type to decode.
    struct Case {
        Fn decode;
        std::string input;
        std::string outcome;
    };
    // For this type null is accepted for history, turns, turnQueue and retrying, but not for
    // childSessions, which may be left out yet must be a sequence when present. With both required
    // members missing, as in {}, the error names eventId, the first one.
    const Fn state = outcome<PublicSessionState>;
    // Numbers are not converted between kinds: 7.0 is refused for a u64. The limits are tested on
    // both sides: 18446744073709551615 is the largest u64, and one more is parsed as a floating
    // point number, which is why that message shows a double. Likewise 4294967296 is one above the
    // u32 range and 9223372036854775808 one above i64. In the array form trailing elements may be
    // missing if they have defaults: [5,{"id":"s"}] fills two of eight, [5] fails because the
    // session is required, and nine elements are too many.
    const Case cases[] = {
        {state, R"({"eventId":0,"session":{"id":"s"}})", "ok"},
        {state, R"({"session":{"id":"s"}})", "missing field `eventId`"},
        {state, R"({"eventId":1})", "missing field `session`"},
        {state, R"({})", "missing field `eventId`"},
        {state, R"({"eventId":"1","session":{"id":"s"}})", "invalid type: string \"1\", expected u64"},
        {state, R"({"eventId":7.0,"session":{"id":"s"}})", "invalid type: floating point `7.0`, expected u64"},
        {state, R"({"eventId":-1,"session":{"id":"s"}})", "invalid value: integer `-1`, expected u64"},
        {state, R"({"eventId":18446744073709551615,"session":{"id":"s"}})", "ok"},
        {state, R"({"eventId":18446744073709551616,"session":{"id":"s"}})",
         "invalid type: floating point `18446744073709552000.0`, expected u64"},
        {state, R"({"eventId":1,"session":{}})", "missing field `id`"},
        {state, R"({"eventId":1,"session":null})", "invalid type: null, expected struct PublicSession"},
        {state, R"({"eventId":1,"session":{"id":"s"},"history":null,"turns":null,"turnQueue":null,"retrying":null})",
         "ok"},
        {state, R"({"eventId":1,"session":{"id":"s"},"childSessions":null})", "invalid type: null, expected a sequence"},
        {state, R"({"eventId":1,"session":{"id":"s"},"history":{}})", "invalid type: map, expected a sequence"},
        {state, R"({"eventId":1,"session":{"id":"s"},"retrying":{"turnId":"t","category":"c"}})",
         "missing field `detail`"},
        {state, R"({"eventId":1,"session":{"id":"s","worktree":{"name":null}}})",
         "invalid type: null, expected a string"},
        {state, R"({"eventId":1,"session":{"id":"s","tokenUsage":{"inputTokens":1.5}}})",
         "invalid type: floating point `1.5`, expected u64"},
        {state, R"({"session":5,"eventId":1})", "invalid type: integer `5`, expected struct PublicSession"},
        {state, R"({"eventId":1,"session":{"id":"s"},"childSessions":[{"id":"c"}]})", "missing field `name`"},
        {state, R"([5,{"id":"s"}])", "ok"},
        {state, R"([5])", "invalid length 1, expected struct PublicSessionState with 8 elements"},
        {state, R"([5,{"id":"s"},null,null,null,null,null,[],0])", "invalid length 9, expected fewer elements in array"},
        {state, R"("state")", "invalid type: string \"state\", expected struct PublicSessionState"},
        {outcome<PublicSession>, R"([])", "invalid length 0, expected struct PublicSession with 5 elements"},
        {outcome<PublicRetryState>, R"(["t","c"])", "invalid length 2, expected struct PublicRetryState with 3 elements"},
        {outcome<FeedbackShouldShowResponse>, R"({})", "missing field `show`"},
        {outcome<FeedbackShouldShowResponse>, R"({"show":true,"snoozeDurationSeconds":null})", "ok"},
        {outcome<FeedbackShouldShowResponse>, R"([])",
         "invalid length 0, expected struct FeedbackShouldShowResponse with 2 elements"},
        {outcome<FeedbackShouldShowResponse>, R"({"show":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {outcome<WorktreeRemoveResponse>, R"({})", "ok"},
        {outcome<WorktreeRemoveResponse>, R"({"holders":4294967296})",
         "invalid value: integer `4294967296`, expected u32"},
        {outcome<WorktreeRemoveResponse>, R"({"holders":-1})", "invalid value: integer `-1`, expected u32"},
        {outcome<WorktreeRemoveResponse>, R"([])", "ok"},
        {outcome<WorkspaceUntrustedConfigResponse>, R"({"dirs":null})", "invalid type: null, expected a sequence"},
        {outcome<WorkspaceUntrustedConfigResponse>, R"({"dirs":["a",1]})", "invalid type: integer `1`, expected a string"},
        {outcome<NarrationSummarizeResponse>, R"({"summary":null})", "ok"},
        {outcome<NarrationSummarizeResponse>, R"({"summary":3})", "invalid type: integer `3`, expected a string"},
        {outcome<children::PublicChildSession>,
         R"({"id":"c","name":"n","agentType":"a","status":{},"createdAt":1,"updatedAt":2,"tokenUsage":null})",
         "invalid type: null, expected struct TokenUsage"},
        {outcome<children::PublicChildSession>, R"({"id":"c","name":"n","agentType":"a","createdAt":1,"updatedAt":2})",
         "missing field `status`"},
        {outcome<children::PublicChildSession>, R"(["c","n","a",null,{},null,1])",
         "invalid length 7, expected struct PublicChildSession with 8 elements"},
        {outcome<children::PublicChildSession>, R"(["c","n","a",null,{},null,-1,2])", "ok"},
        {outcome<children::PublicChildSession>,
         R"({"id":"c","name":"n","agentType":"a","status":1,"createdAt":9223372036854775808,"updatedAt":2})",
         "invalid value: integer `9223372036854775808`, expected i64"},
    };
    // The whole message is compared, so a change of wording in the decoder shows up here. The
    // input is printed because the rows have no names.
    for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.outcome) << c.input;
}

TEST(DecodeSessionRecords, FieldsAndDefaults) {
    // The member `status` is unknown to this record and is ignored. An eventId of 0 counts as
    // present.
    auto bare = record::decode<PublicSessionState>(Json::parse(R"({"eventId":0,"session":{"id":"s"},"status":"x"})"));
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->event_id, 0u);
    EXPECT_EQ(bare->session, PublicSession{"s"});
    // A missing optional member leaves the field without a value, while the missing child list
    // simply becomes an empty one.
    EXPECT_FALSE(bare->history || bare->history_before_cursor || bare->turns || bare->turn_queue || bare->retrying);
    EXPECT_TRUE(bare->child_sessions.empty());

    // Here `session` comes after `turnQueue` and `history`, so the members must be found by name
    // and not by their order.
    auto full = record::decode<PublicSessionState>(Json::parse(R"({
        "eventId": 12, "turnQueue": [1], "history": [5, "x", {"type":"message"}, null],
        "session": {"id": "s", "title": "T", "cwd": "/w", "worktree": {}, "tokenUsage": {}},
        "historyBeforeCursor": "c1", "turns": [{"queueItemId": "q"}],
        "retrying": {"turnId": "t", "category": "rate", "detail": "d"},
        "childSessions": [{"id":"c","name":"n","agentType":"a","status":{"type":"blocked"},
                           "contextUsage":{"totalTokens":77},"createdAt":-5,"updatedAt":6}]})"));
    ASSERT_TRUE(full) << full.error().message;
    // Empty objects decode without an error and equal default-constructed records.
    EXPECT_EQ(full->session.worktree, PublicSessionWorktree{});
    EXPECT_EQ(full->session.token_usage, TokenUsage{});
    // History entries of any JSON kind are kept as they are, in order and with the null, so
    // nothing is filtered at this stage.
    EXPECT_EQ(Json(*full->history), Json::parse(R"([5,"x",{"type":"message"},null])"));
    EXPECT_EQ(*full->turn_queue, Json::parse("[1]"));
    // The extra parentheses are needed: without them the preprocessor would take the commas inside
    // the braces as separators of macro arguments.
    EXPECT_EQ(full->retrying, (PublicRetryState{"t", "rate", "d"}));
    // This has to be an ASSERT, because indexing an empty list below would be undefined behaviour.
    ASSERT_EQ(full->child_sessions.size(), 1u);
    const auto& child = full->child_sessions[0];
    EXPECT_EQ(child.status, children::SessionStatus::blocked);
    // The 77 comes from `totalTokens` inside `contextUsage`. It is separate from token_usage,
    // which keeps its default because the child has no such member.
    EXPECT_EQ(child.context_tokens(), 77u);
    EXPECT_EQ(child.token_usage, TokenUsage{});
    // Timestamps of a child are signed, so -5 survives unchanged.
    EXPECT_EQ(child.created_at, -5);

    // The value of `holders` is the largest u32, one below the number refused in the error table.
    // `branch` is left out although `branchDeleted` is true, and decoding does not object to that
    // combination.
    auto removed = record::decode<WorktreeRemoveResponse>(Json::parse(
        R"({"outcome":"kept_dirty","root":"/r","branchDeleted":true,"reasons":["dirty"],"branchCreated":false,"holders":4294967295})"));
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->outcome, "kept_dirty");
    EXPECT_EQ(removed->root, "/r");
    EXPECT_FALSE(removed->branch);
    EXPECT_EQ(removed->reasons, std::vector<std::string>{"dirty"});
    EXPECT_EQ(removed->branch_created, false);
    EXPECT_EQ(removed->holders, 4294967295u);
}

TEST(SessionStatusTest, AnyValueDecodes) {
    struct Case {
        std::string input;
        children::SessionStatus status;
    };
    using S = children::SessionStatus;
    // Names are matched with their case, so "Running" is unknown. A `type` that is no string, a
    // missing one and input that is no object also give unknown, never an error. This is why a
    // child session with a status of 1 in the error table fails on its createdAt and not on its
    // status.
    const Case cases[] = {
        {R"({"type":"running"})", S::running}, {R"({"type":"blocked"})", S::blocked},
        {R"({"type":"failed"})", S::failed},   {R"({"type":"archived"})", S::archived},
        {R"({"type":"idle"})", S::idle},       {R"({"type":"Running"})", S::unknown},
        {R"({"type":1})", S::unknown},         {R"({})", S::unknown},
        {R"("running")", S::unknown},          {R"(null)", S::unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(record::decode<S>(Json::parse(c.input)), c.status) << c.input;
}

}  // namespace
