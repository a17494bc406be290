/*
 * Checks that a walk over a transcript, which is asked about entries in rising index order, gives
 * the same hidden, group and pending-run answers as asking the transcript about each entry
 * separately. One large built transcript feeds both sides, and the separate answers serve as the
 * expected values for walks begun at several indices. A second test applies one change at a time
 * to a small fixed transcript. It then reads back the revision, the basis and the first changed
 * index, which together tell a caller how much of an earlier layout still holds.
 */
#include "transcript/walk.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace qarv::transcript {
namespace {

Json message(const std::string& id, const std::string& role) {
    return Json{{"id", id}, {"type", "message"}, {"role", role}, {"content", Json::array({{{"type", "text"}, {"text", "t"}}})}};
}

Json tool(const std::string& id, const char* kind, const char* status) {
    return Json{{"id", id}, {"type", "effect"}, {"detail", {{"kind", kind}, {"toolName", std::string(kind) + ".tool"}}},
                {"state", {{"status", status}}}};
}

Json hook(const std::string& id, const char* kind, const std::string& call, bool content) {
    // The call id must equal the id of a tool entry, since it is the only link between the notice
    // and its tool.
    Json detail{{"kind", kind}, {"scope", "post_tool"}, {"toolCallId", call}, {"hookName", "lint"}};
    if (content) detail["content"] = "checked";
    return Json{{"id", id}, {"type", "notice"}, {"level", "info"}, {"message", ""}, {"detail", detail}};
}

// A long run of tool calls with reasoning and hook notices between them (some
// shown inside their container, some hidden), cut twice by prompts, then a live
// run at the end.
Transcript long_run(std::size_t calls) {
    Transcript t;
    t.insert(message("u0", "user"), true);
    const char* kinds[] = {"file_read", "file_edit", "file_search"};
    for (std::size_t k = 0; k < calls; ++k) {
        const std::string id = "t" + std::to_string(k);
        // With 300 calls, k from 280 on is live, so the last 20 calls and the entries between them
        // are inserted with false.
        const bool live = k + 20 >= calls;
        t.insert(tool(id, kinds[k % 3], k % 13 == 0 ? "failed" : "completed"), !live);
        if (k % 7 == 0) t.insert(Json{{"id", "r" + id}, {"type", "reasoning"}, {"text", "hm"}}, !live);
        if (k % 11 == 0) {
            t.insert(hook("hs" + id, "hook_run_started", id, false), !live);
            t.insert(hook("hc" + id, "hook_completed", id, true), !live);
            t.insert(hook("he" + id, "hook_run_completed", id, false), !live);
            t.insert(hook("late" + id, "hook_completed", id, true), !live);  // its container has closed
        }
        // For 300 calls this fires at k = 119 and k = 239, so both prompts fall before the live
        // part begins at 280.
        if (k % 120 == 119) t.insert(message("u" + id, "user"), true);
    }
    return t;
}

struct Looked {
    bool hidden = false;
    std::optional<Group> group;
    bool starts_pending_run = false;
};

// The entry-by-entry answers, each entry asked on its own.
std::vector<Looked> lookups(const Transcript& t) {
    std::vector<Looked> out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // A hidden entry keeps the defaults for the other two fields and is never borrowed.
        Looked l{t.is_hidden(i)};
        if (!l.hidden) {
            const TranscriptEntry e = t.borrow(i);
            l.group = e.group;
            l.starts_pending_run = e.starts_pending_run;
        }
        out.push_back(std::move(l));
    }
    return out;
}

TEST(TranscriptWalk, GroupsAndHiddenEntriesMatchTheEntryByEntryLookups) {
    Transcript t = long_run(300);
    t.finalize_tool_group();
    for (bool reasoning : {false, true}) {
        SCOPED_TRACE(reasoning ? "reasoning shown" : "reasoning hidden");
        // The setting changes which entries are hidden, so the expected answers are computed again
        // and every walk below starts fresh.
        t.set_show_reasoning(reasoning);
        const std::vector<Looked> want = lookups(t);
        std::size_t grouped = 0;
        for (const auto& l : want) grouped += l.group ? 1 : 0;
        // The 300 tool calls alone can add at most 300, so passing this needs at least one other
        // entry to carry a group as well.
        ASSERT_GT(grouped, 300u) << "the run forms tool groups";
        // Asking for hidden entries first as the layout walks, from the start or
        // from the first entry that changed, and only borrowing the rows it
        // paints as the viewport walks, from inside a run.
        struct From {
            std::size_t index;
            bool asks_hidden;
        };
        for (const From from : {From{0, true}, From{t.size() / 2, true}, From{t.size() / 2, false},
                                From{t.size() - 3, true}, From{t.size() - 3, false}}) {
            Walk walk(t);
            for (std::size_t i = from.index; i < t.size(); ++i) {
                // Without this question, borrow is the first thing the walk hears about an entry,
                // and hidden entries are skipped without telling it.
                if (from.asks_hidden) {
                    ASSERT_EQ(walk.is_hidden(i), want[i].hidden) << i << " from " << from.index;
                }
                if (want[i].hidden) continue;
                const TranscriptEntry got = walk.borrow(i);
                ASSERT_EQ(got.group, want[i].group) << got.id << " from " << from.index;
                ASSERT_EQ(got.starts_pending_run, want[i].starts_pending_run) << got.id;
            }
        }
    }
}

// Every change stamps the entries it touches or moves, or else moves the
// basis: a layout built before it keeps the rows before the first stamped entry.
TEST(TranscriptWalk, ChangesStampFromTheFirstEntryTheyTouch) {
    struct Case {
        const char* name;
        // A plain function pointer takes only lambdas without captures, so each change names the
        // ids and indices of the transcript built in the loop below.
        void (*change)(Transcript&);
        std::size_t first;  // the first stamped entry; kNone: none, the basis moved
    };
    constexpr std::size_t kNone = SIZE_MAX;
    const Case cases[] = {
        {"an update of the last entry", [](Transcript& t) { t.insert(message("u3", "user"), false); }, 7},
        {"an update in the middle", [](Transcript& t) { t.insert(tool("t1", "file_read", "failed"), false); }, 2},
        {"a new entry at the end", [](Transcript& t) { t.insert(message("n", "assistant"), false); }, 8},
        {"a removal in the middle", [](Transcript& t) { t.remove("t0"); }, 1},
        {"a removal of the last entry", [](Transcript& t) { t.remove("u3"); }, 7},
        {"a moved entry", [](Transcript& t) { t.move_entry(5, 3); }, 3},
        {"prompt flags", [](Transcript& t) { t.set_prompt_flags("u2", true, false, false); }, 5},
        {"a parse replaced", [](Transcript& t) { t.replace_parse("u1", HistoryEntry::from_value(message("u1", "user"))); }, 4},
        {"a hidden id", [](Transcript& t) { t.hide("u1"); }, kNone},
        {"the reasoning display", [](Transcript& t) { t.set_show_reasoning(true); }, kNone},
    };
    for (const auto& c : cases) {
        Transcript t;
        // The indices run u0 0, t0 1, t1 2, r 3, u1 4, u2 5, a 6, u3 7. The reasoning entry counts
        // even while it is not shown, which is why u1 is expected at 4.
        for (const Json& j : {message("u0", "user"), tool("t0", "file_read", "completed"),
                              tool("t1", "file_read", "completed"), Json{{"id", "r"}, {"type", "reasoning"}, {"text", "hm"}},
                              message("u1", "user"), message("u2", "user"), message("a", "assistant"), message("u3", "user")})
            t.insert(j, true);
        // Both values are read after the inserts, so the stamps left by building the transcript do
        // not count as changes.
        const std::uint64_t before = t.revision();
        const std::uint64_t basis = Walk::basis(t);
        c.change(t);
        EXPECT_GT(t.revision(), before) << c.name;
        if (c.first == kNone) {
            EXPECT_NE(Walk::basis(t), basis) << c.name;
            // No entry is stamped here, so the index alone would suggest that every row can be
            // kept. A caller has to compare the basis as well.
            EXPECT_EQ(Walk::first_changed_since(t, before), t.size()) << c.name;
        } else {
            EXPECT_EQ(Walk::basis(t), basis) << c.name;
            // Removing u3 leaves seven entries, so the expected 7 equals the new size and no
            // remaining entry counts as changed.
            EXPECT_EQ(Walk::first_changed_since(t, before), std::min(c.first, t.size())) << c.name;
        }
    }
}

}  // namespace
}  // namespace qarv::transcript
