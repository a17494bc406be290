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
        const bool live = k + 20 >= calls;
        t.insert(tool(id, kinds[k % 3], k % 13 == 0 ? "failed" : "completed"), !live);
        if (k % 7 == 0) t.insert(Json{{"id", "r" + id}, {"type", "reasoning"}, {"text", "hm"}}, !live);
        if (k % 11 == 0) {
            t.insert(hook("hs" + id, "hook_run_started", id, false), !live);
            t.insert(hook("hc" + id, "hook_completed", id, true), !live);
            t.insert(hook("he" + id, "hook_run_completed", id, false), !live);
            t.insert(hook("late" + id, "hook_completed", id, true), !live);  // its container has closed
        }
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
        t.set_show_reasoning(reasoning);
        const std::vector<Looked> want = lookups(t);
        std::size_t grouped = 0;
        for (const auto& l : want) grouped += l.group ? 1 : 0;
        ASSERT_GT(grouped, 300u) << "the run forms tool groups";
        // From the start as the layout walks (asking for hidden entries first), and
        // from inside a run as the viewport walks (borrowing the rows it paints).
        for (std::size_t from : {std::size_t{0}, t.size() / 2, t.size() - 3}) {
            Walk walk(t);
            for (std::size_t i = from; i < t.size(); ++i) {
                if (from == 0) {
                    ASSERT_EQ(walk.is_hidden(i), want[i].hidden) << i;
                }
                if (want[i].hidden) continue;
                const TranscriptEntry got = walk.borrow(i);
                ASSERT_EQ(got.group, want[i].group) << got.id << " from " << from;
                ASSERT_EQ(got.starts_pending_run, want[i].starts_pending_run) << got.id;
            }
        }
    }
}

}  // namespace
}  // namespace qarv::transcript
