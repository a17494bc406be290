/*
 * Keeps the list of levels and the highlighted row consistent as runtime values arrive and keys
 * move the row. apply_runtime fills the list, open and navigate place the row within it, and
 * selected_level reads it. apply_event handles the save's outcome and then releases the guard.
 */
#include "config/thinking_picker.hpp"

#include <algorithm>

#include "commands/event/event.hpp"
#include "common/message_id.hpp"
#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "startup/reads.hpp"
#include "transcript/local.hpp"
#include "event_loop/view.hpp"

namespace qarv::thinking_picker {

using server::json::Json;

std::optional<std::size_t> index_of(const std::vector<std::string>& levels, const std::string& level) {
    const auto it = std::find(levels.begin(), levels.end(), level);
    if (it == levels.end()) return std::nullopt;
    return static_cast<std::size_t>(it - levels.begin());
}

std::string selected_level(const ThinkingPicker& picker) {
    if (picker.selected >= picker.levels.size()) return {};
    return picker.levels[picker.selected];
}

void apply_event(app::App& app, Event event) {
    auto& t = app.view->transcript;
    if (auto* result = std::get_if<Json>(&event.outcome)) {
        event_handler::apply_runtime_value(app, *result);
        transcript::local::add_status(t, message_id::make(), commands::event::kReloadedMessage);
    } else {
        transcript::local::add_command_error(t, message_id::make(),
                                             std::get<std::string>(event.outcome));
    }
    app.commit_finished(event.guard);
}

void apply_runtime(app::App& app, const Json& runtime) {
    auto& p = *app.thinking_picker;
    if (const Json* current = startup::reads::value_at(runtime, "/runtime/config/activeModel/thinking");
        current != nullptr && current->is_string())
        p.current = current->get<std::string>();
    const Json* list = startup::reads::value_at(runtime, "/runtime/config/activeModel/thinkingLevels");
    if (list == nullptr || !list->is_array()) return;
    std::vector<std::string> levels;
    for (const Json& level : *list)
        if (level.is_string()) levels.push_back(level.get<std::string>());
    // An unchanged list returns before selected is touched, so a runtime update does not move the
    // user's highlight.
    if (levels.empty() || levels == p.levels) return;
    // current may have been updated above, and the row follows it: levels low, mid, high with
    // current "mid" give row 1, an unlisted level gives row 0.
    p.selected = index_of(levels, p.current).value_or(0);
    p.levels = std::move(levels);
}

void open(app::App& app, server::process::Client&) {
    auto& p = *app.thinking_picker;
    p.selected = index_of(p.levels, p.current).value_or(0);
    p.open = true;
}

void navigate(ThinkingPicker& picker, bool down) {
    const std::size_t n = picker.levels.size();
    if (n == 0) return;
    // Adding n before subtracting keeps the unsigned value from wrapping below zero: with n = 3,
    // up from row 0 is (0 + 3 - 1) % 3 = 2.
    picker.selected = down ? (picker.selected + 1) % n : (picker.selected + n - 1) % n;
}

void cancel(ThinkingPicker& picker) { picker.open = false; }

}  // namespace qarv::thinking_picker
