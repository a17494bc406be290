/*
 * Checks three things about child sessions: how their JSON records are decoded, how the store
 * orders and updates them, and how statuses and names become display text. The ordering tests
 * build their records through child_of, which runs the decoder on the JSON from child_json, so a
 * broken decoder shows up there too. The store is tested first with a hand-written sequence and
 * then against reference_replace, a plain version of the update rule fed with the same records.
 * The display tests are tables of inputs and expected text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/record.hpp"
#include "subagents/display.hpp"
#include "subagents/subagents.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::subagents {
namespace {

using server::json::Json;
using server::record::decode;

// Leaves out tokenUsage and contextUsage, which UsageMembers relies on to test their absence. One
// value fills both createdAt and updatedAt.
Json child_json(const std::string& id, std::int64_t created, const char* status = "running") {
    return Json{{"id", id},           {"name", "n-" + id},         {"agentType", "explore"},
                {"status", {{"type", status}}}, {"createdAt", created}, {"updatedAt", created}};
}

// Dereferences the decode result without a check, so call it only with arguments that decode. The
// status text cannot break it, because an unrecognised one decodes as unknown.
PublicChildSession child_of(const std::string& id, std::int64_t created, const char* status = "running") {
    return *decode<PublicChildSession>(child_json(id, created, status));
}

std::vector<std::string> child_ids(const std::vector<PublicChildSession>& children) {
    std::vector<std::string> out;
    for (const auto& c : children) out.push_back(c.id);
    return out;
}

// The name doubles as the test's name suffix, where GoogleTest accepts only letters, digits and
// underscores, and no duplicates within the suite.
struct SubagentsStatusRow {
    const char* name;
    Json status;
    SessionStatus want;
};

class SubagentsStatusDecodeTest : public ::testing::TestWithParam<SubagentsStatusRow> {};

// Any value decodes; only an exact known "type" names a status.
TEST_P(SubagentsStatusDecodeTest, ReadsTheTypeTagOnly) {
    Json v = child_json("c", 1);
    // Only the status is replaced, so the rest of the record stays valid and the outcome depends
    // on this value alone.
    v["status"] = GetParam().status;
    const auto r = decode<PublicChildSession>(v);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->status, GetParam().want);
}

// The blocked row carries an extra key, which must not disturb the result. From no_type on, each
// row is malformed or unrecognised in its own way and must give unknown, not a decode error;
// other_case shows that the tag is matched case-sensitively.
INSTANTIATE_TEST_SUITE_P(
    Rows, SubagentsStatusDecodeTest,
    ::testing::Values(SubagentsStatusRow{"running", Json{{"type", "running"}}, SessionStatus::running},
                      SubagentsStatusRow{"blocked", Json{{"type", "blocked"}, {"x", 1}}, SessionStatus::blocked},
                      SubagentsStatusRow{"idle", Json{{"type", "idle"}}, SessionStatus::idle},
                      SubagentsStatusRow{"archived", Json{{"type", "archived"}}, SessionStatus::archived},
                      SubagentsStatusRow{"no_type", Json::object(), SessionStatus::unknown},
                      SubagentsStatusRow{"type_not_a_string", Json{{"type", 3}}, SessionStatus::unknown},
                      SubagentsStatusRow{"plain_string", Json("running"), SessionStatus::unknown},
                      SubagentsStatusRow{"null", Json(nullptr), SessionStatus::unknown},
                      SubagentsStatusRow{"other_case", Json{{"type", "Running"}}, SessionStatus::unknown}),
    [](const auto& info) { return std::string(info.param.name); });

// Missing usage members count as zero. An explicit null is where the two differ: contextUsage
// accepts it and tokenUsage does not.
TEST(SubagentsRecords, UsageMembers) {
    Json v = child_json("c", 1);
    auto r = decode<PublicChildSession>(v);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->token_usage.total_tokens, 0u);
    EXPECT_EQ(r->context_tokens(), 0u);

    v["contextUsage"] = nullptr;
    EXPECT_EQ(decode<PublicChildSession>(v)->context_tokens(), 0u);
    v["contextUsage"] = Json{{"totalTokens", 12345}};
    EXPECT_EQ(decode<PublicChildSession>(v)->context_tokens(), 12345u);

    // Null is rejected here even though the same record decoded above with tokenUsage left out.
    v["tokenUsage"] = nullptr;
    EXPECT_FALSE(decode<PublicChildSession>(v));
}

// A record may also come as an array whose members are known by position: the id at index 0, the
// status at 3, createdAt at 6 and updatedAt at 7.
TEST(SubagentsRecords, PositionalForms) {
    const Json eight = Json::array({"c", "name", "explore", Json{{"type", "idle"}}, Json::object(), nullptr, 5, 6});
    const auto r = decode<PublicChildSession>(eight);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->id, "c");
    EXPECT_EQ(r->status, SessionStatus::idle);
    EXPECT_EQ(r->created_at, 5);
    EXPECT_EQ(r->updated_at, 6);

    // Dropping the last element leaves seven, and the short array is refused; updatedAt does not
    // fall back to a default.
    Json seven = eight;
    seven.erase(7);
    EXPECT_FALSE(decode<PublicChildSession>(seven));

    // The outer array has one element, which is itself the positional record. Below, the object
    // form tolerates an unknown key beside childSession, but the array form refuses a second
    // element.
    const auto params = decode<ChildSessionUpdatedParams>(Json::array({eight}));
    ASSERT_TRUE(params);
    EXPECT_EQ(params->child_session.id, "c");
    EXPECT_TRUE(decode<ChildSessionUpdatedParams>(Json{{"childSession", eight}, {"other", 1}}));
    EXPECT_FALSE(decode<ChildSessionUpdatedParams>(Json{{"child", eight}}));
    EXPECT_FALSE(decode<ChildSessionUpdatedParams>(Json::array({eight, 1})));
    // An error inside the nested record must fail the whole message, so no params come back with a
    // half-filled child.
    Json missing_name = child_json("c", 1);
    missing_name.erase("name");
    EXPECT_FALSE(decode<ChildSessionUpdatedParams>(Json{{"childSession", missing_name}}));
}

TEST(SubagentsOrder, SeedAndUpdates) {
    Subagents s;
    // Ties by id bytes; a prefix sorts first; "B" (0x42) before "a" (0x61).
    s.seed_snapshot({child_of("b", 2), child_of("ab", 1), child_of("a", 1), child_of("B", 1), child_of("z", 0)});
    // createdAt decides first: z has 0, then B, a and ab share 1, and b has 2.
    EXPECT_EQ(child_ids(s.children), (std::vector<std::string>{"z", "B", "a", "ab", "b"}));

    // An append with an older createdAt than all moves to the front.
    s.replace_child_session(child_of("new", -5));
    EXPECT_EQ(child_ids(s.children).front(), "new");

    // A replace keeps its place even with a changed createdAt, until the next seed.
    s.replace_child_session(child_of("z", 100, "idle"));
    // Sorting by its new createdAt of 100 would have put z last; it stays at index 1 and only its
    // contents change.
    EXPECT_EQ(child_ids(s.children), (std::vector<std::string>{"new", "z", "B", "a", "ab", "b"}));
    EXPECT_EQ(s.children[1].status, SessionStatus::idle);

    // The viewed child is held as an id, so it can name a record that is not in the list. The
    // lookup then gives null, not some other child.
    s.viewed = "gone";
    EXPECT_EQ(s.viewed_child(), nullptr);
    s.viewed = "a";
    ASSERT_NE(s.viewed_child(), nullptr);
    EXPECT_EQ(s.viewed_child()->id, "a");
}

// The list as the rule states it: a known id is overwritten in place, an
// unknown one is appended and the whole list sorted again.
void reference_replace(std::vector<PublicChildSession>& children, PublicChildSession child) {
    // Stops at the first match. With an id present twice, the later copy keeps its old contents,
    // and the store has to do the same.
    for (auto& known : children) {
        if (known.id == child.id) {
            known = std::move(child);
            return;
        }
    }
    // Overwrites can leave the list out of order, so this sort may move older records as well as
    // the new one.
    children.push_back(std::move(child));
    sort_children(children);
}

// Appends in any order of creation, updates with and without a changed
// createdAt and a seed holding one id twice: the store keeps the order (and
// finds the record it overwrites) exactly as the rule gives it.
TEST(SubagentsOrder, UpdatesMatchTheRuleInEveryOrder) {
    struct Case {
        const char* name;
        std::vector<PublicChildSession> seed;
    };
    // The generated ids run from c0 to c59, so d is never updated and only shifts as others are
    // placed around it. The double c4 tests which of two equal ids gets overwritten.
    const Case cases[] = {
        {"empty", {}},
        {"sorted", {child_of("c3", 3), child_of("c6", 6), child_of("c9", 9)}},
        {"one id twice", {child_of("c4", 4), child_of("d", 5), child_of("c4", 7)}},
    };
    for (const auto& c : cases) {
        Subagents s;
        s.seed_snapshot(c.seed);
        std::vector<PublicChildSession> want = c.seed;
        sort_children(want);
        std::uint64_t rng = 42;
        // A linear congruential generator with a fixed start, so each case sees the same sequence
        // and a reported step can be reproduced. The low bits of such a generator repeat quickly,
        // hence the shift; it leaves 31 bits, so the result is never negative.
        auto next = [&](std::uint64_t n) {
            rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
            return static_cast<std::int64_t>((rng >> 33) % n);
        };
        // With 400 steps over 60 ids, most steps overwrite a known record and at most 60 append
        // one.
        for (int step = 0; step < 400; ++step) {
            const std::int64_t id = next(60);
            // Mostly the createdAt the id was made with; now and then another one.
            const std::int64_t created = next(8) == 0 ? next(60) : id;
            const char* status = next(2) ? "running" : "idle";
            const auto child = child_of("c" + std::to_string(id), created, status);
            s.replace_child_session(child);
            reference_replace(want, child);
            // Equal id lists also mean equal lengths, which makes indexing s.children in the loop
            // below valid. ASSERT ends the test at the first difference.
            ASSERT_EQ(child_ids(s.children), child_ids(want)) << c.name << ", step " << step;
            // Ids alone cannot show which copy of a doubled id was overwritten, so createdAt and
            // status are compared too.
            for (std::size_t i = 0; i < want.size(); ++i) {
                ASSERT_EQ(s.children[i].created_at, want[i].created_at) << c.name << ", step " << step;
                ASSERT_EQ(s.children[i].status, want[i].status) << c.name << ", step " << step;
            }
        }
    }
}

struct SubagentsNameRow {
    const char* raw;
    const char* shown;
};

class SubagentsDisplayNameTest : public ::testing::TestWithParam<SubagentsNameRow> {};

TEST_P(SubagentsDisplayNameTest, SplitsAndCapitalizes) {
    EXPECT_EQ(display::display_name(GetParam().raw), GetParam().shown);
}

// Underscores, hyphens and a capital after a lower-case letter or digit start a new word, and a
// run of capitals splits before its last one, as in XML Reader. The rows containing a space come
// back unchanged. Only first letters are raised; the rest keep their case, as ÉCOLE shows. No name
// generator is passed, so tests are numbered and rows may hold any text.
INSTANTIATE_TEST_SUITE_P(Rows, SubagentsDisplayNameTest,
                         ::testing::Values(SubagentsNameRow{"code_reviewer", "Code Reviewer"},
                                           SubagentsNameRow{"myAgent", "My Agent"},
                                           SubagentsNameRow{"XMLReader", "XML Reader"},
                                           SubagentsNameRow{"explore-2", "Explore 2"},
                                           SubagentsNameRow{"Already Named", "Already Named"},
                                           SubagentsNameRow{"  odd--spaces_", "  odd--spaces_"},
                                           SubagentsNameRow{"", ""}, SubagentsNameRow{"--__", ""},
                                           SubagentsNameRow{"2fast", "2fast"},
                                           SubagentsNameRow{"ßeta", "SSeta"},
                                           SubagentsNameRow{"--code--scout__", "Code Scout"},
                                           SubagentsNameRow{"v2Beta", "V2 Beta"},
                                           SubagentsNameRow{"ÉCOLE_été", "ÉCOLE Été"},
                                           SubagentsNameRow{"日本_agent", "日本 Agent"}));

TEST(SubagentsDisplay, StatusColumns) {
    // Two labels differ from the status name: archived reads "stopped" and idle reads "ready".
    // Loading text exists for exactly the rows marked active.
    struct StatusColumns {
        SessionStatus status;
        const char* label;
        tui::Color tone;
        bool active;
        std::optional<std::string> loading;
    };
    const StatusColumns rows[] = {
        {SessionStatus::running, "running", ui::theme::success(), true, "Running"},
        {SessionStatus::blocked, "blocked", ui::theme::warning(), true, "Waiting for input"},
        {SessionStatus::failed, "failed", ui::theme::error(), false, std::nullopt},
        {SessionStatus::archived, "stopped", ui::theme::muted(), false, std::nullopt},
        {SessionStatus::idle, "ready", ui::theme::muted(), false, std::nullopt},
        {SessionStatus::unknown, "unknown", ui::theme::muted(), false, std::nullopt},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(display::status_label(r.status), r.label);
        EXPECT_EQ(display::status_tone(r.status), r.tone) << r.label;
        EXPECT_EQ(display::is_active(r.status), r.active) << r.label;
        EXPECT_EQ(display::subagent_loading_status(r.status), r.loading) << r.label;
    }
}

// Unlike display_name, capitalize lowers everything after the first letter. is_lower needs at
// least one letter that has case and no capitals, so digits alone or 日本 give false while "2fast"
// gives true.
TEST(SubagentsDisplay, CaseHelpers) {
    EXPECT_EQ(display::capitalize(""), "");
    EXPECT_EQ(display::capitalize("mEDIUM"), "Medium");
    EXPECT_EQ(display::capitalize("ßx"), "SSx");
    EXPECT_TRUE(display::is_lower("2fast"));
    EXPECT_FALSE(display::is_lower("42"));
    EXPECT_FALSE(display::is_lower("Fast"));
    EXPECT_TRUE(display::is_lower("été"));
    EXPECT_FALSE(display::is_lower("日本"));
}

}  // namespace
}  // namespace qarv::subagents
