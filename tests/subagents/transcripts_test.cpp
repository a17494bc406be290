/*
 * Tests the transcripts kept for child sessions: which ones stay in memory, how stored history and
 * a newer tail are joined, and when ready notices appear and vanish. Most tests drive a bare
 * SubagentTranscripts, feeding history through replace_history and status changes through
 * announce_ready_transition. The later ones use a whole app::App, because the spawn instruction,
 * scroll offsets and context token figure pass between the application and its subagents. What is
 * shown is mostly checked by entry ids, with revision numbers telling whether a transcript was
 * rebuilt.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/subagent_fixture.hpp"
#include "subagents/subagents.hpp"
#include "event_loop/view.hpp"

namespace qarv::subagents {
namespace {

using test::child_record;
using test::Json;
using test::message_entry;
using transcripts::SubagentTranscripts;
using S = SessionStatus;
using Ids = std::vector<std::string>;

// Keeps the stored order, which the eviction test depends on: the front is the child used longest
// ago.
Ids transcript_ids(const SubagentTranscripts& t) {
    Ids out;
    for (const auto& [id, _] : t.child_transcripts) out.push_back(id);
    return out;
}

// Covers everything the transcript shows, so local messages and a remembered instruction appear
// here beside history entries.
Ids entry_ids(const transcript::Transcript& t) {
    Ids out;
    for (const auto& e : t.entries()) out.push_back(std::string(e.id()));
    return out;
}

// For tests where only ids and their order matter; those that compare text call message_entry with
// a text of their own.
std::vector<Json> entries_of(std::initializer_list<const char*> ids) {
    std::vector<Json> out;
    for (const char* id : ids) out.push_back(message_entry(id));
    return out;
}

TEST(SubagentsTranscripts, AtMostFiveAndNeverTheShownOne) {
    SubagentTranscripts t;
    for (const char* id : {"c1", "c2", "c3", "c4", "c5", "c6"}) {
        t.prepare(id);
        t.select(std::string(id));
    }
    // Preparing c6 made a sixth transcript, so c1, the oldest, was dropped.
    EXPECT_EQ(transcript_ids(t), (Ids{"c2", "c3", "c4", "c5", "c6"}));
    EXPECT_EQ(t.child("c1"), nullptr);

    // The shown child was used least recently, and a ready notice for a new
    // child makes a sixth: the next oldest goes instead.
    t.select(std::string("c2"));
    // Touching c3 to c6 after c2 was selected makes c2 the oldest while it is still the one shown.
    t.prepare("c3");
    t.prepare("c4");
    t.prepare("c5");
    t.prepare("c6");
    ASSERT_EQ(transcript_ids(t).front(), "c2");
    // Marks c7 busy by hand. Without a busy period before it, an idle record gives no notice, as
    // the idle_first row below shows, and no sixth transcript would be made.
    t.busy_children.insert("c7");
    EXPECT_TRUE(t.announce_ready_transition(child_record("c7", S::idle)));
    // By age c2 would go, but it is on screen, so c3 is dropped in its place.
    EXPECT_EQ(transcript_ids(t), (Ids{"c2", "c4", "c5", "c6", "c7"}));

    // Selecting a child that has no transcript is recorded, and reported.
    EXPECT_FALSE(t.select(std::string("c1")));
    // A false result does not undo the choice: the id stays selected although there is no
    // transcript to show for it.
    EXPECT_EQ(t.selected, "c1");
}

// notices is the number left at the end of the sequence, not the number ever added, since a notice
// can be withdrawn.
struct ReadyScenario {
    const char* name;
    std::vector<S> statuses;
    std::size_t notices;
};

class SubagentsReadyNoticeTest : public ::testing::TestWithParam<ReadyScenario> {};

TEST_P(SubagentsReadyNoticeTest, OncePerBusyPeriod) {
    SubagentTranscripts t;
    // The checks below dereference the child's transcript even in the row that never adds a
    // notice, so it has to exist beforehand.
    t.prepare("c");
    for (S status : GetParam().statuses) t.announce_ready_transition(child_record("c", status));
    const auto& messages = t.child("c")->local_messages;
    EXPECT_EQ(messages.size(), GetParam().notices);
    EXPECT_EQ(entry_ids(t.child("c")->transcript).size(), GetParam().notices);
    for (const auto& m : messages) EXPECT_EQ(m.first, transcripts::kReadyNotice);
}

// "twice" ends with one notice because running again withdraws the earlier one before the second
// idle adds its own. In through_failed the failure ends the busy period, so the idle after it is
// silent. Blocked counts as busy, and a repeated idle adds nothing.
INSTANTIATE_TEST_SUITE_P(Rows, SubagentsReadyNoticeTest,
                         ::testing::Values(ReadyScenario{"running_idle", {S::running, S::idle}, 1},
                                           ReadyScenario{"twice", {S::running, S::idle, S::running, S::idle}, 1},
                                           ReadyScenario{"idle_first", {S::idle}, 0},
                                           ReadyScenario{"through_failed", {S::running, S::failed, S::idle}, 0},
                                           ReadyScenario{"blocked_idle_idle", {S::blocked, S::idle, S::idle}, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// Local entry ids are built from a message's position, so taking out the notice at position 1
// moves "after" from subagent-local-c-2 to subagent-local-c-1.
TEST(SubagentsTranscripts, WithdrawnNoticeRenumbersTheLaterMessages) {
    SubagentTranscripts t;
    t.announce_ready_transition(child_record("c", S::running));
    t.append_local_user_message("c", "before", child::Severity::Error);
    t.announce_ready_transition(child_record("c", S::idle));
    t.append_local_user_message("c", "after", child::Severity::Error);
    ASSERT_EQ(entry_ids(t.child("c")->transcript),
              (Ids{"subagent-local-c-0", "subagent-local-c-1", "subagent-local-c-2"}));

    // Going back to running makes the ready notice untrue, so it is withdrawn; the two user
    // messages stay in their order.
    t.announce_ready_transition(child_record("c", S::running));
    const auto* c = t.child("c");
    ASSERT_EQ(c->local_messages.size(), 2u);
    EXPECT_EQ(c->local_messages[1].first, "after");
    EXPECT_EQ(entry_ids(c->transcript), (Ids{"subagent-local-c-0", "subagent-local-c-1"}));
    // Looks the entry up by its new id, which also proves that id lookup was renumbered and not
    // just the visible list. An unknown id gives null, caught by the next line.
    const Json raw = c->transcript.with_entry_raw("subagent-local-c-1", [](const Json* r) { return r ? *r : Json(); });
    ASSERT_FALSE(raw.is_null());
    EXPECT_NE(raw.dump().find("after"), std::string::npos);
    EXPECT_EQ(raw["role"], "subagent_error");
}

TEST(SubagentsTranscripts, MergeHistoryTail) {
    struct MergeRow {
        const char* name;
        std::vector<Json> stored, tail;
        Ids want;
    };
    // The rule behind the rows: take the first tail entry whose id is also stored, keep the stored
    // entries before that point and append the whole tail. For the tail z, c, b, z is unknown and
    // c is found at index 2, so a and b stay and b appears twice. If nothing matches, the tail
    // simply follows the stored entries.
    const MergeRow rows[] = {
        {"overlap", entries_of({"a", "b", "c"}), entries_of({"b", "c", "d"}), {"a", "b", "c", "d"}},
        {"stored after the junction dropped", entries_of({"a", "b", "c", "x"}), entries_of({"b", "d"}),
         {"a", "b", "d"}},
        {"no overlap appends", entries_of({"a"}), entries_of({"b"}), {"a", "b"}},
        {"first matching tail entry fixes the cut", entries_of({"a", "b", "c"}), entries_of({"z", "c", "b"}),
         {"a", "b", "z", "c", "b"}},
        {"entries without ids never match", {Json::object(), message_entry("a")}, {Json(1), message_entry("a")},
         {"", "", "a"}},
    };
    for (const auto& r : rows) {
        Ids got;
        // Entries without an id become empty strings, so they still show up, in place, in the
        // compared list.
        for (const Json& e : transcripts::merge_history_tail(r.stored, r.tail))
            got.push_back(transcripts::entry_id(e).value_or(""));
        EXPECT_EQ(got, r.want) << r.name;
    }
    // The tail's version of an entry replaces the stored one.
    const auto merged = transcripts::merge_history_tail({message_entry("a", "old")}, {message_entry("a", "new")});
    // A size of one shows that the old entry was cut out and did not stay beside the new one.
    ASSERT_EQ(merged.size(), 1u);
    EXPECT_NE(merged[0].dump().find("new"), std::string::npos);
}

TEST(SubagentsTranscripts, ReplaceHistory) {
    SubagentTranscripts t;
    // The return value says whether the transcript was rebuilt. The first flag marks the entries
    // as the whole history; without it they are treated as its newest tail.
    EXPECT_TRUE(t.replace_history("c", entries_of({"a", "b"}), true, false));
    // This pointer is read again after later calls, so the test also relies on replace_history
    // updating the child in place.
    const auto* c = t.child("c");
    EXPECT_EQ(c->load_state, child::LoadState::Loaded);
    EXPECT_TRUE(c->has_full_history);
    const std::uint64_t revision = c->transcript.revision();

    // An equal history is not rebuilt: revision stamps stay.
    EXPECT_FALSE(t.replace_history("c", entries_of({"b"}), false, true));
    // Joining the tail b onto a, b gives a, b again, so nothing changes. The call passed true as
    // its last argument, yet show_reasoning still reads false, because the transcript was left
    // alone.
    EXPECT_EQ(c->transcript.revision(), revision);
    EXPECT_FALSE(c->transcript.show_reasoning());

    // A newest tail joins the stored history.
    EXPECT_TRUE(t.replace_history("c", entries_of({"b", "d"}), false, false));
    EXPECT_EQ(entry_ids(c->transcript), (Ids{"a", "b", "d"}));

    // Not known to be whole: the tail replaces it.
    t.child("c")->has_full_history = false;
    EXPECT_TRUE(t.replace_history("c", entries_of({"d"}), false, false));
    EXPECT_EQ(entry_ids(c->transcript), (Ids{"d"}));
}

// Tails joined onto a whole history that holds the instruction, and onto one
// stored before the instruction was known.
TEST(SubagentsTranscripts, TailJoinKeepsTheInstructionInFront) {
    SubagentTranscripts t;
    Json instruction = message_entry("i", "the task", "user");
    // sessionId tells which child the instruction belongs to, and so which transcript it goes in
    // front of.
    instruction["sessionId"] = "c";
    t.remember_instruction(instruction);
    EXPECT_TRUE(t.replace_history("c", entries_of({"a", "b"}), true, false));
    const auto* c = t.child("c");
    EXPECT_EQ(entry_ids(c->transcript), (Ids{"i", "a", "b"}));

    EXPECT_TRUE(t.replace_history("c", {message_entry("b"), message_entry("d", "new")}, false, false));
    EXPECT_EQ(entry_ids(c->transcript), (Ids{"i", "a", "b", "d"}));
    // The instruction is part of the stored history too, not only of the drawn transcript: i, a, b
    // and d make four.
    ASSERT_TRUE(c->history);
    EXPECT_EQ(c->history->size(), 4u);
    EXPECT_EQ(c->history->front(), instruction);

    // The same tail again: no rebuild.
    const std::uint64_t revision = c->transcript.revision();
    EXPECT_FALSE(t.replace_history("c", {message_entry("b"), message_entry("d", "new")}, false, false));
    EXPECT_EQ(c->transcript.revision(), revision);

    // A changed entry in the tail is taken.
    EXPECT_TRUE(t.replace_history("c", {message_entry("d", "changed")}, false, false));
    // The ids match those from before the call, so only comparing contents can reveal that d
    // changed.
    EXPECT_EQ(entry_ids(c->transcript), (Ids{"i", "a", "b", "d"}));
    EXPECT_NE(c->history->back().dump().find("changed"), std::string::npos);

    // A history stored before its instruction was known gets it in front at the next join.
    SubagentTranscripts later;
    EXPECT_TRUE(later.replace_history("c", entries_of({"a", "b"}), true, false));
    later.remember_instruction(instruction);
    EXPECT_TRUE(later.replace_history("c", entries_of({"b", "e"}), false, false));
    EXPECT_EQ(entry_ids(later.child("c")->transcript), (Ids{"i", "a", "b", "e"}));
}

TEST(SubagentsTranscripts, InstructionFromSpawnOrTurnStart) {
    app::App app;
    // The parent's record of a spawn call. The child's id and its task are both under detail, and
    // the instruction is built from them.
    Json spawn{{"id", "e1"},
               {"type", "effect"},
               {"createdAt", 5},
               {"detail",
                {{"kind", "subagent"}, {"toolName", "subagent.spawn"}, {"childSessionId", "c"},
                 {"input", {{"task", "find the bug"}}}}}};
    view::remember_parent_instruction_from_entry(app, spawn);
    Json later = spawn;
    later["detail"]["input"]["task"] = "changed";
    view::remember_parent_instruction_from_entry(app, later);  // the first sight wins
    auto& t = app.subagents->transcripts;
    ASSERT_TRUE(t.instructions.contains("c"));
    const Json& kept = t.instructions.at("c");
    // The made-up entry has an id derived from the child's, keeps the spawn's createdAt, and
    // carries the turn_start source like a child's real first message.
    EXPECT_EQ(kept["id"], "parent-instruction:c");
    EXPECT_EQ(kept["createdAt"], 5);
    EXPECT_TRUE(kept["updatedAt"].is_null());
    EXPECT_EQ(kept["source"], "turn_start");
    EXPECT_EQ(kept["content"][0]["text"], "find the bug");

    // An empty history after a spawn shows only the instruction.
    EXPECT_TRUE(t.replace_history("c", {}, true, false));
    EXPECT_EQ(entry_ids(t.child("c")->transcript), (Ids{"parent-instruction:c"}));

    // The child's own turn-start message replaces it and is not shown twice.
    Json own = message_entry("u1", "own task", "user");
    // This source marks the message as the child's instruction. replace_history then stores it
    // over the one made from the spawn call, so the task is shown once, under u1.
    own["source"] = "turn_start";
    EXPECT_TRUE(t.replace_history("c", {own, message_entry("a")}, true, false));
    EXPECT_EQ(t.instructions.at("c")["id"], "u1");
    EXPECT_EQ(entry_ids(t.child("c")->transcript), (Ids{"u1", "a"}));

    // Entries that are not a spawn call are ignored.
    Json other = spawn;
    // A different child id is used as well. Under "c" a wrongly accepted entry would go unnoticed,
    // because an instruction is already kept there.
    other["detail"]["toolName"] = "subagent.stop";
    other["detail"]["childSessionId"] = "d";
    view::remember_parent_instruction_from_entry(app, other);
    EXPECT_FALSE(t.instructions.contains("d"));
}

TEST(SubagentsTranscripts, Placeholders) {
    child::ChildTranscript c;
    EXPECT_EQ(c.placeholder(), "Loading subagent transcript…");
    c.load_state = child::LoadState::Failed;
    EXPECT_EQ(c.placeholder(), "This subagent is closed. Its transcript is no longer available.");
    // The history now exists but is empty, which outranks the failed state: the child is no longer
    // reported as closed.
    c.history.emplace();
    EXPECT_EQ(c.placeholder(), "No transcript yet.");
    c.load_state = child::LoadState::Loaded;
    // The reverse case: a finished load without any history gives the same text, so neither field
    // alone decides the message.
    c.history.reset();
    EXPECT_EQ(c.placeholder(), "No transcript yet.");
}

TEST(SubagentsTranscripts, ScrollMemoryOfEachView) {
    app::App app;
    // No frame is drawn in this test, so the offsets are exactly those the view switches save and
    // restore.
    test::seed(app, {child_record("short")});
    app.view->scroll_offset = app.view->scroll_target = 40;
    list::show_subagent_chat(app, "short");
    // A child shown for the first time starts at its newest entry.
    EXPECT_EQ(app.view->scroll_offset, 0);
    app.view->scroll_offset = 3;
    // Switching away stores the child's 3 and brings back the 40 saved for the main chat; each
    // view has its own memory.
    list::show_main_chat(app, true);
    EXPECT_EQ(app.view->scroll_offset, 40);
    EXPECT_EQ(app.view->scroll_target, 40);
    list::show_subagent_chat(app, "short");
    EXPECT_EQ(app.view->scroll_offset, 3);
}

TEST(SubagentsTranscripts, ContextFigureFollowsTheShownView) {
    app::App app;
    // Holds the main conversation's figure so it can be put back after a child's has been shown.
    app.subagents->main_context_tokens = 900;
    test::seed(app, {child_record("c", S::idle, 0, 12345)});
    list::show_subagent_chat(app, "c");
    EXPECT_EQ(app.context_tokens, 12345u);
    list::show_main_chat(app, true);
    EXPECT_EQ(app.context_tokens, 900u);
}

}  // namespace
}  // namespace qarv::subagents
