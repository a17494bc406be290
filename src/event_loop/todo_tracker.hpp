// The agent's todo list as the UI shows it: the list of the newest finished
// "todo" tool call in the transcript.
//
//   auto items = todo_tracker::todos_from_entry(entry);   // none unless a readable todo entry
//   tracker.items = std::move(*items);                     // a new list replaces the old one
//   tracker.seed_from_history(state.history);              // newest todo entry, else empty
//   auto line = todo_tracker::summary_line(tracker.items); // "▶ 1/3 · Write the tests"
//
// A todo entry is an effect of kind "todo" whose state is "completed" and whose
// output carries the whole list at "/state/output/todos". A list with one
// unreadable item is never used. The item type is the one the todo row and the
// sidebar draw (ui::todo).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/json.hpp"
#include "server/raw_json.hpp"
#include "ui/todo.hpp"

namespace qarv::todo_tracker {

using server::json::Json;
using TodoItem = ui::todo::TodoItem;
using TodoStatus = ui::todo::TodoStatus;

// "pending", "in_progress", "completed", "cancelled"; none for any other text.
std::optional<TodoStatus> status_from_wire(std::string_view wire);

// The items of a todo entry in the tool's order; none when `entry` is not a
// todo entry or any item lacks "id", "content" or a known "status".
std::optional<std::vector<TodoItem>> todos_from_entry(const Json& entry);

// The one-line summary shown above the composer; none for an empty list.
std::optional<std::string> summary_line(const std::vector<TodoItem>& items);

struct TodoTracker {
    std::vector<TodoItem> items;
    std::uint64_t scroll = 0;  // the sidebar's scroll offset in rows

    // The list of the newest entry that yields one, searching from the end;
    // empty when none does or there is no history.
    void seed_from_history(const std::optional<std::vector<server::raw_json::RawJson>>& history);
    void clear() {
        items.clear();
        scroll = 0;
    }
};

}  // namespace qarv::todo_tracker
