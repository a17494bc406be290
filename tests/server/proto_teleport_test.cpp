/*
 * Runs parse_event over a table of params texts and checks the pair it returns, an operation id
 * and a typed event, or that it returns nothing. The kind string selects the event type, and that
 * type decides which other members are read and required. Bad input yields an empty result and no
 * error text, so the table can only say that an event is dropped, not why.
 */
#include "server/proto_teleport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qarv::server::proto_teleport {
namespace {

// Params text, then the event it decodes to (none: dropped).
struct TeleportEventCase {
    const char* name;
    const char* params;
    // Compared for presence first and for value only when present, so an empty optional means that
    // parse_event must return nothing.
    std::optional<TeleportEvent> expected;
};

// Lets a table row name a concrete event such as Pushing{}: the argument converts to TeleportEvent
// and the return wraps it in the optional, two steps spelled out in one place.
std::optional<TeleportEvent> some(TeleportEvent e) { return e; }

TEST(TeleportEvents, ParseEventTable) {
    using namespace event;
    // A missing member and a null one mostly differ: without unpushedCount the count is 0, but
    // null drops the event. The failure code is the exception, where null counts as absent. The
    // count covers the full unsigned 64-bit range, so 18446744073709551615 (2^64 - 1) is kept and
    // one more is dropped, not wrapped or clamped. The operation id must be a string inside
    // `event`; one placed beside it does not count. Members that the kind does not use are not
    // checked, which is why checking_git passes with a numeric url.
    const TeleportEventCase cases[] = {
        {"every member-less kind: summarizing",
         R"({"event":{"operationId":"rs-1","kind":"summarizing_context"}})", some(SummarizingContext{})},
        {"checking git", R"({"event":{"operationId":"rs-1","kind":"checking_git"}})", some(CheckingGit{})},
        {"pushing", R"({"event":{"operationId":"rs-1","kind":"pushing"}})", some(Pushing{})},
        {"starting workflow", R"({"event":{"operationId":"rs-1","kind":"starting_workflow"}})",
         some(StartingWorkflow{})},
        {"push with no members: 0 commits, branch exists", R"({"event":{"operationId":"rs-1","kind":"push_required"}})",
         some(PushRequired{0, false})},
        {"push with both members",
         R"({"event":{"operationId":"rs-1","kind":"push_required","unpushedCount":18446744073709551615,"branchNotPushed":true}})",
         some(PushRequired{18446744073709551615ull, true})},
        {"push count null", R"({"event":{"operationId":"rs-1","kind":"push_required","unpushedCount":null}})",
         std::nullopt},
        {"push count negative", R"({"event":{"operationId":"rs-1","kind":"push_required","unpushedCount":-1}})",
         std::nullopt},
        {"push count a fraction", R"({"event":{"operationId":"rs-1","kind":"push_required","unpushedCount":2.5}})",
         std::nullopt},
        {"push count beyond 64 bits",
         R"({"event":{"operationId":"rs-1","kind":"push_required","unpushedCount":18446744073709551616}})",
         std::nullopt},
        {"branch flag null", R"({"event":{"operationId":"rs-1","kind":"push_required","branchNotPushed":null}})",
         std::nullopt},
        {"complete", R"({"event":{"operationId":"rs-1","kind":"complete","url":"https://x.example/s/1"}})",
         some(Complete{"https://x.example/s/1"})},
        {"complete with an empty url", R"({"event":{"operationId":"rs-1","kind":"complete","url":""}})",
         some(Complete{""})},
        {"complete without url", R"({"event":{"operationId":"rs-1","kind":"complete"}})", std::nullopt},
        {"failed with a code",
         R"({"event":{"operationId":"rs-1","kind":"failed","error":{"code":"saved_project_stale","message":"m"}}})",
         some(Failed{{"saved_project_stale", "m"}})},
        {"failed with only a message", R"({"event":{"operationId":"rs-1","kind":"failed","error":{"message":"m"}}})",
         some(Failed{{std::nullopt, "m"}})},
        {"failed with a null code",
         R"({"event":{"operationId":"rs-1","kind":"failed","error":{"code":null,"message":"m"}}})",
         some(Failed{{std::nullopt, "m"}})},
        {"failed with a numeric code",
         R"({"event":{"operationId":"rs-1","kind":"failed","error":{"code":7,"message":"m"}}})", std::nullopt},
        {"failed without message", R"({"event":{"operationId":"rs-1","kind":"failed","error":{"code":"x"}}})",
         std::nullopt},
        {"failed without error", R"({"event":{"operationId":"rs-1","kind":"failed"}})", std::nullopt},
        {"failed with an error array", R"({"event":{"operationId":"rs-1","kind":"failed","error":["c","m"]}})",
         std::nullopt},
        {"kind in another case", R"({"event":{"operationId":"rs-1","kind":"Complete","url":"u"}})", std::nullopt},
        {"unknown kind", R"({"event":{"operationId":"rs-1","kind":"teleported"}})", std::nullopt},
        {"kind not a string", R"({"event":{"operationId":"rs-1","kind":3}})", std::nullopt},
        {"no kind", R"({"event":{"operationId":"rs-1"}})", std::nullopt},
        {"extra members are ignored",
         R"({"sessionId":"S","event":{"sessionId":"S","operationId":"rs-1","kind":"checking_git","url":5}})",
         some(CheckingGit{})},
        {"no operation id", R"({"event":{"kind":"checking_git"}})", std::nullopt},
        {"operation id beside the event", R"({"operationId":"rs-1","event":{"kind":"checking_git"}})", std::nullopt},
        {"numeric operation id", R"({"event":{"operationId":1,"kind":"checking_git"}})", std::nullopt},
        {"null operation id", R"({"event":{"operationId":null,"kind":"checking_git"}})", std::nullopt},
        {"event an array (no positional form)", R"({"event":["rs-1","checking_git"]})", std::nullopt},
        {"event missing", R"({})", std::nullopt},
        {"params null", "null", std::nullopt},
        {"params an array", R"([{"event":{"operationId":"rs-1","kind":"checking_git"}}])", std::nullopt},
        {"params a string", R"("checking_git")", std::nullopt},
    };
    // To add a case, put it in the table with params that are valid JSON, since Json::parse throws
    // on anything else and would end the whole test. Input that should be dropped has to be
    // well-formed text with the wrong shape.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_event(Json::parse(c.params));
        // Fatal, because both optionals are dereferenced below; once they agree on presence,
        // checking one of them is enough.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (!parsed) continue;
        // The id is fixed here and not held in the table, so a case that expects an event must use
        // "rs-1" as its operation id.
        EXPECT_EQ(parsed->first, "rs-1");
        // Compares the event type as well as its fields, so Pushing in place of CheckingGit fails
        // although neither has members.
        EXPECT_EQ(parsed->second, *c.expected);
    }
}

}  // namespace
}  // namespace qarv::server::proto_teleport
