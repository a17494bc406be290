/*
 * Checks the transcript entries that show a teleport: a status entry is added under an id, patched
 * as work goes on, and settled as complete or cancelled. The tests compare the stored JSON,
 * including member order, and the revisions by which a reader notices a change.
 */
#include "transcript/local/teleport.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "transcript/local.hpp"

namespace qarv::transcript::local::teleport {
namespace {

// Lists the members in stored order, so a member removed and appended again would show up.
std::vector<std::string> member_names(const Json& entry) {
    std::vector<std::string> out;
    for (const auto& [key, value] : entry.items()) out.push_back(key);
    return out;
}

// Returns a copy, so a value taken before a change can be compared afterwards; at() throws on a
// bad index.
Json raw_of(const Transcript& t, std::size_t i) { return t.entries().at(i).raw().json(); }

TEST(TeleportStatusEntry, CreatedFormInMemberOrder) {
    Transcript t;
    add_teleport_status(t, "rs-1-status");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(raw_of(t, 0).dump(),
              R"({"id":"rs-1-status","type":"message","role":"teleport_status",)"
              R"("content":[{"type":"text","text":"Teleporting..."}],"generationStatus":"in_progress","local":true})");
    add_teleport_prompt(t, "rs-2", "fix the bug");
    EXPECT_EQ(raw_of(t, 1)["role"], "teleport_user");
    EXPECT_EQ(raw_of(t, 1)["content"][0]["text"], "fix the bug");
}

// What each change leaves of the entry: role, text, status; the entry keeps its
// place among its neighbours, the entry count stays, and one new revision shows it.
TEST(TeleportStatusEntry, PatchesAndSettlesInPlace) {
    struct StatusChange {
        const char* name;
        // Plain function pointers suffice because the lambdas below capture nothing.
        void (*change)(Transcript&, std::string_view id);
        const char* role;
        const char* text;
        const char* status;
    };
    // Completion changes the role and puts the address in the text. Cancelling, marked by nullopt,
    // keeps the role, yet both end as "completed".
    const StatusChange changes[] = {
        {"progress", [](Transcript& t, std::string_view id) { set_teleport_status(t, id, "Syncing with remote..."); },
         "teleport_status", "Syncing with remote...", "in_progress"},
        {"completed",
         [](Transcript& t, std::string_view id) { settle_teleport(t, id, std::string_view("https://w.example/s/9")); },
         "teleport_complete", "https://w.example/s/9", "completed"},
        {"cancelled", [](Transcript& t, std::string_view id) { settle_teleport(t, id, std::nullopt); },
         "teleport_status", "Teleport cancelled", "completed"},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        Transcript t;
        // The neighbours on both sides would reveal an entry that was removed and appended instead
        // of patched.
        add_command_result(t, "rs-0", "before");
        add_teleport_status(t, "rs-1-status");
        add_command_result(t, "rs-2", "after");
        // Read before the change, as the entry must end up with a higher revision.
        const auto revision = t.entries()[1].revision;
        c.change(t, "rs-1-status");
        ASSERT_EQ(t.size(), 3u);
        const Json raw = raw_of(t, 1);
        EXPECT_EQ(raw["id"], "rs-1-status");
        EXPECT_EQ(raw["role"], c.role);
        // Comparing the dumped text also checks the order of the members inside the content part.
        EXPECT_EQ(raw["content"].dump(), Json::array({{{"type", "text"}, {"text", c.text}}}).dump());
        EXPECT_EQ(raw["generationStatus"], c.status);
        EXPECT_EQ(member_names(raw),
                  (std::vector<std::string>{"id", "type", "role", "content", "generationStatus", "local"}));
        EXPECT_GT(t.entries()[1].revision, revision);
        EXPECT_EQ(raw_of(t, 0)["id"], "rs-0");
        EXPECT_EQ(raw_of(t, 2)["id"], "rs-2");
    }
}

TEST(TeleportStatusEntry, AnAbsentIdChangesNothing) {
    Transcript t;
    add_command_result(t, "rs-0", "kept");
    const std::string before = raw_of(t, 0).dump();
    const auto revision = t.revision();
    // These three calls try progress, completion and cancelling on an id that was not added. None
    // may create an entry, and the transcript's revision must stand still so that no change is
    // reported.
    set_teleport_status(t, "rs-1-status", "Preparing workspace...");
    settle_teleport(t, "rs-1-status", std::string_view("https://w.example"));
    settle_teleport(t, "rs-1-status", std::nullopt);
    EXPECT_EQ(t.size(), 1u);
    EXPECT_EQ(raw_of(t, 0).dump(), before);
    EXPECT_EQ(t.revision(), revision);
}

}  // namespace
}  // namespace qarv::transcript::local::teleport
