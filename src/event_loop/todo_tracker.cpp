#include "event_loop/todo_tracker.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "startup/reads.hpp"

namespace qarv::todo_tracker {

namespace {

// Null covers both a missing value and one that is not a string, so callers need a single check.
const std::string* string_at(const Json& value, const char* pointer) {
    const Json* found = startup::reads::value_at(value, pointer);
    return found != nullptr && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

bool is(const Json& value, const char* pointer, std::string_view want) {
    const std::string* text = string_at(value, pointer);
    return text != nullptr && *text == want;
}

}  // namespace

std::optional<TodoStatus> status_from_wire(std::string_view wire) {
    if (wire == "pending") return TodoStatus::Pending;
    if (wire == "in_progress") return TodoStatus::InProgress;
    if (wire == "completed") return TodoStatus::Completed;
    if (wire == "cancelled") return TodoStatus::Cancelled;
    return std::nullopt;
}

std::optional<std::vector<TodoItem>> todos_from_entry(const Json& entry) {
    // An effect that is still running or has failed is turned away here, before its output is
    // looked at.
    if (!is(entry, "/type", "effect") || !is(entry, "/detail/kind", "todo") || !is(entry, "/state/status", "completed"))
        return std::nullopt;
    const Json* todos = startup::reads::value_at(entry, "/state/output/todos");
    if (todos == nullptr || !todos->is_array()) return std::nullopt;
    std::vector<TodoItem> items;
    items.reserve(todos->size());
    for (const Json& todo : *todos) {
        const std::string* id = string_at(todo, "/id");
        const std::string* content = string_at(todo, "/content");
        const std::string* wire = string_at(todo, "/status");
        // One bad item rejects the whole list.
        if (id == nullptr || content == nullptr || wire == nullptr) return std::nullopt;
        auto status = status_from_wire(*wire);
        if (!status) return std::nullopt;
        items.push_back(TodoItem{*id, *content, *status});
    }
    return items;
}

// Picks the first item in progress, then the first pending one, in list order. A completed, a
// pending and an in-progress item therefore show the last of them.
std::optional<std::string> summary_line(const std::vector<TodoItem>& items) {
    if (items.empty()) return std::nullopt;
    const std::string progress = ui::todo::progress_label(items);
    const auto first = [&](TodoStatus s) {
        return std::find_if(items.begin(), items.end(), [s](const TodoItem& i) { return i.status == s; });
    };
    if (auto it = first(TodoStatus::InProgress); it != items.end())
        return fmt::format("▶ {} · {}", progress, it->content);
    if (auto it = first(TodoStatus::Pending); it != items.end()) return fmt::format("☐ {} · {}", progress, it->content);
    // Only completed and cancelled items can remain here. A mix of both reads as complete.
    const bool all_cancelled = std::all_of(items.begin(), items.end(),
                                           [](const TodoItem& i) { return i.status == TodoStatus::Cancelled; });
    if (all_cancelled) return fmt::format("☒ {} · All todos cancelled", progress);
    return fmt::format("☑ {} · All todos complete", progress);
}

void TodoTracker::seed_from_history(const std::optional<std::vector<server::raw_json::RawJson>>& history) {
    // Old items go even when there is no history; scroll keeps its value.
    items.clear();
    if (!history) return;
    for (auto it = history->rbegin(); it != history->rend(); ++it) {
        // Skips entries without the quoted word before with_tree is used on them.
        if (!it->may_hold("\"todo\"")) continue;
        if (auto found = it->with_tree(todos_from_entry)) {
            items = std::move(*found);
            return;
        }
    }
}

}  // namespace qarv::todo_tracker
