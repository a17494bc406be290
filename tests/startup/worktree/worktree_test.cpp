/*
 * Tests how a session's worktree is recognised in history entries, session states and patches, and
 * how it then changes the application's tracked worktree and working directory. The decoding tests
 * turn JSON effects into WorktreeInfo values, the state tests set such entries beside a session
 * record, and the tracking tests hand either form to functions that write into a FakeApp. entry
 * and state_with build the inputs, with defaults that describe one complete worktree, so a case
 * changes just the part it is about. In the tracking tables the directory "/old" marks an
 * application that was left alone.
 */
#include "startup/worktree/worktree.hpp"

#include <gtest/gtest.h>

#include "observability/logging.hpp"
#include "server/compact_text.hpp"

namespace qarv::worktree {
namespace {

namespace types = server::types;

// Builds an effect whose default input and kind describe the worktree "wt" on branch "b" at "/w".
// A null display leaves state.display out altogether, which lets a case put the display under
// detail or have none at all.
Json entry(std::string status, Json display, Json input = {{"name", "wt"}, {"branch", "b"}, {"path", "/w"}},
           std::string kind = "worktree") {
    Json detail = {{"kind", kind}, {"input", std::move(input)}};
    Json state = {{"status", std::move(status)}};
    if (!display.is_null()) state["display"] = std::move(display);
    return Json{{"type", "effect"}, {"id", "e1"}, {"detail", std::move(detail)}, {"state", std::move(state)}};
}

// The type is local to this file, so the tracking functions have to be templates that need no more
// from an application than these two optionals. A further member used there must be added here
// too.
struct FakeApp {
    std::optional<WorktreeInfo> tracked_worktree;
    std::optional<std::string> session_cwd;
};

// An absent history stays unset, while an empty vector still sets an empty one. The two are
// different inputs for from_state and track_state, and both are used below.
types::PublicSessionState state_with(std::optional<std::vector<Json>> history,
                                     std::optional<types::PublicSessionWorktree> record,
                                     std::optional<std::string> cwd = std::nullopt) {
    types::PublicSessionState state;
    state.session.id = "s1";
    state.session.cwd = std::move(cwd);
    state.session.worktree = std::move(record);
    if (history) state.history.emplace(history->begin(), history->end());
    return state;
}

// The refused cases spoil one condition each: type, status, kind, tool name, input or verb.
// "Created" and "Reused" are the accepted verbs and become true and false in the last field. A
// refused entry gives nullopt, also when its JSON has the wrong shape.
TEST(WorktreeFromEntry, DecodesOnlyFinishedWorktreeEffects) {
    const Json created = {{"verb", "Created"}};
    struct Case {
        const char* what;
        Json entry;
        std::optional<WorktreeInfo> expected;
    };
    // The display sits under detail with none under state, so the decoder has to look there as
    // well. The "no display" row, with neither, decodes to nothing.
    Json on_detail = entry("completed", nullptr);
    on_detail["detail"]["display"] = {{"verb", "Reused"}};
    // The kind still says "worktree" here; the tool name alone makes the decoder refuse the entry.
    Json connector = entry("completed", created);
    connector["detail"]["toolName"] = "connector_web_search.open_url";
    Json not_effect = entry("completed", created);
    not_effect["type"] = "message";
    Json bad_record = entry("completed", created);
    bad_record["state"]["status"] = "completed";
    // A number where text is expected fails the whole entry, although its input and verb are good.
    bad_record["detail"]["toolName"] = 7;
    // In the "settled verb wins" row both verbs are present: settledVerb says "Reused" and verb
    // says "Created", and the expected false shows which of them decides.
    const Case cases[] = {
        {"created", entry("completed", created), WorktreeInfo{"wt", "b", "/w", true}},
        {"settled verb wins", entry("completed", {{"settledVerb", "Reused"}, {"verb", "Created"}}),
         WorktreeInfo{"wt", "b", "/w", false}},
        {"display on the detail", on_detail, WorktreeInfo{"wt", "b", "/w", false}},
        {"running", entry("running", created), std::nullopt},
        {"other kind", entry("completed", created, {{"name", "wt"}, {"branch", "b"}, {"path", "/w"}}, "shell"),
         std::nullopt},
        {"connector tool name overrides kind", connector, std::nullopt},
        {"input without path", entry("completed", created, {{"name", "wt"}, {"branch", "b"}}), std::nullopt},
        {"path not a string", entry("completed", created, {{"name", "wt"}, {"branch", "b"}, {"path", 3}}),
         std::nullopt},
        {"input not an object", entry("completed", created, Json::array()), std::nullopt},
        {"no display", entry("completed", nullptr), std::nullopt},
        {"other verb", entry("completed", {{"verb", "Removed"}}), std::nullopt},
        {"not an effect", not_effect, std::nullopt},
        {"a known member of the wrong type", bad_record, std::nullopt},
        {"not an object", Json("effect"), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(WorktreeInfo::from_entry(c.entry), c.expected) << c.what;
}

// History comes before the session record. With entries for "/1" and "/2" the later one wins, and
// the record's "/r" is the answer only when no entry decodes.
TEST(WorktreeFromState, NewestEntryThenSessionRecord) {
    Json first = entry("completed", {{"verb", "Created"}}, {{"name", "one"}, {"branch", "b1"}, {"path", "/1"}});
    Json second = entry("completed", {{"verb", "Reused"}}, {{"name", "two"}, {"branch", "b2"}, {"path", "/2"}});
    // Stands last in the list, so the newest entry is not a worktree and the search has to go on
    // past it.
    Json unrelated = {{"type", "message"}, {"id", "m"}};
    types::PublicSessionWorktree record{"rec", "rb", "/r", true};

    EXPECT_EQ(from_state(state_with(std::vector{first, second, unrelated}, record)),
              (WorktreeInfo{"two", "b2", "/2", false}));
    // Wraps an entry's compact text in a binary JSON value. It then has no fields to look up, so
    // from_state must decode the text before it can judge the entry.
    auto compact = [](const Json& e) { return Json::binary(server::compact_text::CompactText(server::json::to_compact(e))); };
    EXPECT_EQ(from_state(state_with(std::vector{compact(first), compact(second), compact(unrelated)}, record)),
              (WorktreeInfo{"two", "b2", "/2", false}))
        << "the entries as the line reader hands them over";
    EXPECT_EQ(from_state(state_with(std::vector{unrelated}, record)), (WorktreeInfo{"rec", "rb", "/r", true}));
    EXPECT_EQ(from_state(state_with(std::nullopt, record)), (WorktreeInfo{"rec", "rb", "/r", true}));
    EXPECT_EQ(from_state(state_with(std::vector{unrelated}, std::nullopt)), std::nullopt);
}

// Two of the five elements survive. The add, the numeric path and the bare string are skipped
// without ending the walk, since the last element is still returned.
TEST(WorktreeReplaceOps, KeepsReplacementsWithTextPathsInOrder) {
    Json patch = Json::array({
        {{"op", "replace"}, {"path", "/cwd"}, {"value", "/a"}},
        {{"op", "add"}, {"path", "/worktree"}, {"value", 1}},
        {{"op", "replace"}, {"path", 7}, {"value", 1}},
        "junk",
        {{"op", "replace"}, {"path", "/worktree"}},
    });
    auto ops = replace_ops(patch);
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0], (std::pair<std::string, Json>{"/cwd", "/a"}));
    // A replacement without a value is kept and yields null, so a caller sees a missing value and
    // an explicit null alike.
    EXPECT_EQ(ops[1], (std::pair<std::string, Json>{"/worktree", nullptr}));
    EXPECT_TRUE(replace_ops(Json::object({{"op", "replace"}})).empty());
}

// Tracking an equal worktree again must change nothing. Otherwise the directory set by the patch
// in between would jump back to "/w" and a second record would be logged.
TEST(WorktreeTrack, SameWorktreeTwiceLogsOnceAndKeepsLaterCwd) {
    observability::logging::Capture capture;
    FakeApp app;
    WorktreeInfo info{"wt", "main", "/w", true};
    track(app, info);
    EXPECT_EQ(app.session_cwd, "/w");
    track_patch(app, Json::array({{{"op", "replace"}, {"path", "/cwd"}, {"value", "/elsewhere"}}}));
    track(app, info);
    EXPECT_EQ(app.session_cwd, "/elsewhere");
    EXPECT_EQ(app.tracked_worktree, info);

    // Read before a different worktree is tracked, so the single record covers both calls with the
    // same info.
    auto records = capture.records("qarv_rs::worktree");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].message, "session worktree tracked");
    EXPECT_NE(records[0].body.find("worktree=\"wt\""), std::string::npos) << records[0].body;
    EXPECT_NE(records[0].body.find("branch=\"main\""), std::string::npos) << records[0].body;

    // A differing worktree replaces the tracked one.
    WorktreeInfo other{"wt", "main", "/w", false};
    // other differs from info in its last field alone, which is enough to count as a change and to
    // set the directory to "/w" again.
    track(app, other);
    EXPECT_EQ(app.tracked_worktree, other);
    EXPECT_EQ(app.session_cwd, "/w");
}

// A "/cwd" replacement decides the directory wherever it stands in the patch: with "/A" there and
// a worktree at "/B", both orders end in "/A" while "/B" is still tracked. The worktree's path is
// used when no "/cwd" text is given.
TEST(WorktreeTrackPatch, Table) {
    const Json record_b = {{"name", "n"}, {"branch", "br"}, {"path", "/B"}, {"created", true}};
    auto replace = [](const char* path, Json value) {
        return Json{{"op", "replace"}, {"path", path}, {"value", std::move(value)}};
    };
    struct Case {
        const char* what;
        Json patch;
        std::optional<std::string> cwd;
        std::optional<WorktreeInfo> tracked;
    };
    // An empty object still decodes, with default fields, and so moves the directory. A null or
    // undecodable record, or a patch that is no array, leaves both fields as they were.
    const Case cases[] = {
        {"cwd wins over an earlier worktree", Json::array({replace("/worktree", record_b), replace("/cwd", "/A")}),
         "/A", WorktreeInfo{"n", "br", "/B", true}},
        {"cwd wins over a later worktree", Json::array({replace("/cwd", "/A"), replace("/worktree", record_b)}), "/A",
         WorktreeInfo{"n", "br", "/B", true}},
        {"worktree alone", Json::array({replace("/worktree", record_b)}), "/B", WorktreeInfo{"n", "br", "/B", true}},
        {"last cwd wins, non-text ignored",
         Json::array({replace("/cwd", "/A"), replace("/cwd", "/C"), replace("/cwd", 5)}), "/C", std::nullopt},
        {"null worktree", Json::array({replace("/worktree", nullptr)}), "/old", std::nullopt},
        {"add of worktree", Json::array({{{"op", "add"}, {"path", "/worktree"}, {"value", record_b}}}), "/old",
         std::nullopt},
        {"empty record", Json::array({replace("/worktree", Json::object())}), "", WorktreeInfo{"", "", "", false}},
        {"undecodable record", Json::array({replace("/worktree", {{"name", 1}})}), "/old", std::nullopt},
        {"not an array", replace("/cwd", "/A"), "/old", std::nullopt},
    };
    for (const auto& c : cases) {
        // A new application for each row, so no row starts from what an earlier one tracked.
        FakeApp app{std::nullopt, "/old"};
        track_patch(app, c.patch);
        EXPECT_EQ(app.session_cwd, c.cwd) << c.what;
        EXPECT_EQ(app.tracked_worktree, c.tracked) << c.what;
    }
}

// The first three params have no entry, are an array, or carry a running entry. They share one
// application, so the check after them covers all three.
TEST(WorktreeTrackEntry, OnlyParamsWithAFinishedEntry) {
    FakeApp app{std::nullopt, "/old"};
    Json finished = entry("completed", {{"verb", "Created"}});
    track_entry(app, Json{{"entryId", "e1"}, {"patch", Json::array()}});
    track_entry(app, Json::array({finished}));
    track_entry(app, Json{{"entry", entry("running", {{"verb", "Created"}})}});
    EXPECT_EQ(app.session_cwd, "/old");
    EXPECT_FALSE(app.tracked_worktree);
    track_entry(app, Json{{"entry", finished}});
    EXPECT_EQ(app.session_cwd, "/w");
    EXPECT_EQ(app.tracked_worktree, (WorktreeInfo{"wt", "b", "/w", true}));
}

// The session's own directory is preferred to the worktree's path, but it counts only once a
// worktree was found. The three blocks end in "/session-cwd", "/r" and "/old".
TEST(WorktreeTrackState, SessionCwdFollowsTheWorktreeOnly) {
    types::PublicSessionWorktree record{"rec", "rb", "/r", false};
    {
        FakeApp app{std::nullopt, "/old"};
        track_state(app, state_with(std::nullopt, record, "/session-cwd"));
        EXPECT_EQ(app.session_cwd, "/session-cwd");
        EXPECT_EQ(app.tracked_worktree, (WorktreeInfo{"rec", "rb", "/r", false}));
    }
    {
        FakeApp app{std::nullopt, "/old"};
        track_state(app, state_with(std::nullopt, record));
        EXPECT_EQ(app.session_cwd, "/r");
    }
    {
        FakeApp app{std::nullopt, "/old"};
        // The session names a directory here, yet with neither entry nor record it is ignored.
        track_state(app, state_with(std::vector<Json>{}, std::nullopt, "/session-cwd"));
        EXPECT_EQ(app.session_cwd, "/old");
        EXPECT_FALSE(app.tracked_worktree);
    }
}

}  // namespace
}  // namespace qarv::worktree
