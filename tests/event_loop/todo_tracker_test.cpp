#include "event_loop/todo_tracker.hpp"

#include <gtest/gtest.h>

#include "server/raw_json.hpp"

namespace qarv::todo_tracker {
namespace {

Json todo_entry(const char* todos, const char* status = "completed") {
    Json entry = Json::parse(R"({"type":"effect","detail":{"kind":"todo"},"state":{"output":{}}})");
    entry["state"]["status"] = status;
    entry["state"]["output"]["todos"] = Json::parse(todos);
    return entry;
}

TEST(TodoTracker, SummaryLine) {
    struct Case {
        const char* todos;
        std::optional<std::string> line;
    };
    // Cancelled items are left out of the total, so four items with one completed and one
    // cancelled give 1/3. The item in progress is named ahead of an earlier pending one; without
    // one, the first pending item is used.
    const Case cases[] = {
        {R"([{"id":"1","content":"Plan","status":"pending"},{"id":"2","content":"Build","status":"in_progress"},
             {"id":"3","content":"Ship","status":"completed"},{"id":"4","content":"Drop","status":"cancelled"}])",
         "▶ 1/3 · Build"},
        {R"([{"id":"1","content":"A","status":"completed"},{"id":"2","content":"B","status":"completed"},
             {"id":"3","content":"C","status":"cancelled"}])",
         "☑ 2/2 · All todos complete"},
        {R"([{"id":"1","content":"A","status":"cancelled"},{"id":"2","content":"B","status":"cancelled"}])",
         "☒ 0/0 · All todos cancelled"},
        {R"([{"id":"1","content":"Only","status":"pending"}])", "☐ 0/1 · Only"},
        {R"([{"id":"1","content":"first","status":"pending"},{"id":"2","content":"second","status":"pending"}])",
         "☐ 0/2 · first"},
        {"[]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.todos);
        auto items = todos_from_entry(todo_entry(c.todos));
        ASSERT_TRUE(items);
        EXPECT_EQ(summary_line(*items), c.line);
    }
}

TEST(TodoTracker, OnlyWholeFinishedTodoListsAreRead) {
    struct Case {
        const char* name;
        Json entry;
    };
    // The list is empty but valid, so only the changed type can cause the rejection. `other_kind`
    // works the same way.
    Json not_effect = todo_entry(R"([])");
    not_effect["type"] = "message";
    Json other_kind = todo_entry(R"([])");
    other_kind["detail"]["kind"] = "shell";
    Json not_array = todo_entry(R"({})");
    // One bad item rejects the entire list: "unknown status" begins with a valid item, yet nothing
    // is returned.
    const Case cases[] = {
        {"still running", todo_entry(R"([{"id":"1","content":"A","status":"pending"}])", "in_progress")},
        {"unknown status", todo_entry(R"([{"id":"1","content":"A","status":"pending"},
                                          {"id":"2","content":"B","status":"blocked"}])")},
        {"item without content", todo_entry(R"([{"id":"1","status":"pending"}])")},
        {"id not a string", todo_entry(R"([{"id":1,"content":"A","status":"pending"}])")},
        {"item not an object", todo_entry(R"(["A"])")},
        {"not an effect", not_effect},
        {"another tool", other_kind},
        {"todos not a list", not_array},
        {"not an object", Json("todo")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(todos_from_entry(c.entry));
    }
    auto empty = todos_from_entry(todo_entry("[]"));
    ASSERT_TRUE(empty) << "an empty list is a list: it clears the display";
    EXPECT_TRUE(empty->empty());
}

TEST(TodoTracker, SeedTakesTheNewestTodoEntry) {
    TodoTracker tracker;
    // A leftover item shows that seeding replaces the list and does not append to it.
    tracker.items = {{"old", "stale", TodoStatus::Pending}};
    using server::raw_json::RawJson;
    // Searching from the end, the message and the list with the unknown status "blocked" are
    // passed over, so "newest" is taken before "older" is reached.
    std::vector<RawJson> history = {
        todo_entry(R"([{"id":"1","content":"older","status":"pending"}])"),
        todo_entry(R"([{"id":"2","content":"newest","status":"in_progress"}])"),
        todo_entry(R"([{"id":"3","content":"unreadable","status":"blocked"}])"),
        Json::parse(R"({"type":"message","role":"assistant"})"),
    };
    tracker.seed_from_history(history);
    ASSERT_EQ(tracker.items.size(), 1u);
    EXPECT_EQ(tracker.items[0].content, "newest");
    EXPECT_EQ(tracker.items[0].status, TodoStatus::InProgress);

    // The same history as the line reader hands it over, each entry compact text.
    std::vector<RawJson> compact;
    for (const RawJson& e : history) compact.push_back(RawJson::of_text(server::json::to_compact(e.json())));
    // Cleared so that the second result cannot be left over from the first.
    tracker.items.clear();
    tracker.seed_from_history(compact);
    ASSERT_EQ(tracker.items.size(), 1u);
    EXPECT_EQ(tracker.items[0].content, "newest");

    tracker.seed_from_history(std::vector<RawJson>{Json::parse(R"({"type":"notice"})")});
    EXPECT_TRUE(tracker.items.empty()) << "a history without a todo list empties it";
    tracker.items = {{"x", "y", TodoStatus::Pending}};
    tracker.seed_from_history(std::nullopt);
    EXPECT_TRUE(tracker.items.empty());
}

}  // namespace
}  // namespace qarv::todo_tracker
