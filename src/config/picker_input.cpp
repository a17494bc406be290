/*
 * Turns key presses into moves, closes and saves for four pickers. A key is first reduced to a
 * small set of actions, and moving or cancelling changes picker state at once. Enter in the model,
 * theme and thinking pickers takes an in-flight guard and spawns a coroutine that writes the
 * config, provided there is a session and an executor. The model and thinking tasks then ask for a
 * reload, while the theme task reads the write's own reply. The guard travels inside the event, so
 * the count is held until the outcome is handled. The log-level picker spawns nothing here.
 */
#include "config/picker_input.hpp"

#include <exception>
#include <utility>
#include <vector>

#include "rt/deliver.hpp"
#include "config/config_write.hpp"
#include "config/log_level_picker.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/json_pointer.hpp"
#include "server/process.hpp"
#include "server/screen_request.hpp"
#include "startup/reads.hpp"
#include "config/model_picker.hpp"
#include "config/theme_picker.hpp"
#include "config/thinking_picker.hpp"

namespace qarv::input {

using server::json::Json;
using server::process::Client;

namespace {

// The keys the pickers' tables name.
enum class PickerKey { Enter, Up, Down, Left, Right, Esc, Other };

// Maps the arrows and h, j, k, l onto the same four directions, so callers handle one set of
// cases. With any_modifiers false a modified key becomes Other before its code is looked at:
// Ctrl+J is Other, plain j is Down. Letters are compared as exact code points, so a capital J is
// Other whatever the flag.
PickerKey picker_key(const tui::KeyEvent& key, bool any_modifiers) {
    if (!any_modifiers && key.modifiers != tui::mods::kNone) return PickerKey::Other;
    using T = tui::KeyCode::Type;
    switch (key.code.type) {
        case T::Enter:
            return PickerKey::Enter;
        case T::Esc:
            return PickerKey::Esc;
        case T::Up:
            return PickerKey::Up;
        case T::Down:
            return PickerKey::Down;
        case T::Left:
            return PickerKey::Left;
        case T::Right:
            return PickerKey::Right;
        case T::Char:
            switch (key.code.value) {
                case U'k':
                    return PickerKey::Up;
                case U'j':
                    return PickerKey::Down;
                case U'h':
                    return PickerKey::Left;
                case U'l':
                    return PickerKey::Right;
                default:
                    return PickerKey::Other;
            }
        default:
            return PickerKey::Other;
    }
}

// The list pickers know no Left and Right, nor h and l.
PickerKey list_key(const tui::KeyEvent& key) {
    const PickerKey k = picker_key(key, false);
    return k == PickerKey::Left || k == PickerKey::Right ? PickerKey::Other : k;
}

// The list pickers' table: Enter chooses, Down and Up move, Esc closes.
template <typename Select, typename Navigate, typename Cancel>
void list_picker_key(const tui::KeyEvent& key, Select select, Navigate navigate, Cancel cancel) {
    // The callbacks run inside this call, which is why the handlers can pass lambdas that capture
    // their locals by reference.
    switch (list_key(key)) {
        case PickerKey::Enter:
            select();
            break;
        case PickerKey::Down:
            navigate(true);
            break;
        case PickerKey::Up:
            navigate(false);
            break;
        case PickerKey::Esc:
            cancel();
            break;
        default:
            break;
    }
}

const char* const kConfigReason = "app-server config update";

// Shared by the model and thinking tasks, which send it only after their write has succeeded.
Json reload_params(const std::string& session_id) { return Json{{"sessionId", session_id}, {"reloadRuntime", true}}; }

}  // namespace

// ---- Model picker -----------------------------------------------------------

void handle_model_key(app::App& app, Client& client, const tui::KeyEvent& key) {
    auto& p = *app.model_picker;
    list_picker_key(
        key, [&] { select_model(app, client); }, [&](bool down) { model_picker::navigate(p, down); },
        [&] { model_picker::cancel(p); });
}

void select_model(app::App& app, Client& client) {
    auto& p = *app.model_picker;
    p.open = false;
    // A row past a list that shrank names no model: nothing the user chose is written.
    if (p.selected >= model_picker::option_count(p)) return;
    // Returning before commit_started leaves the in-flight count unraised. The picker is closed by
    // now in any case.
    if (!app.session.id || !app.executor) return;
    auto guard = app.commit_started();
    // The coroutine outlives this call, so it gets its own strong reference to the client and its
    // own copies of the session id and sender. The guard is moved, as the task takes over the
    // raised count.
    rt::spawn(app.executor, model_task(client.shared_from_this(), model_picker::selected_alias(p), *app.session.id,
                                       p.sender, std::move(guard)));
}

// Ends in one of three outcomes: Failed when the write failed, Reloaded when both steps worked,
// Updated when the write worked but the reload threw.
asio::awaitable<void> model_task(std::shared_ptr<Client> client, std::string alias, std::string session_id,
                                 std::optional<rt::Sender<model_picker::Event>> sender, rt::InFlight::Guard guard) {
    std::vector<Json> ops;
    ops.push_back(config_write::set_op("/active_model", std::move(alias)));
    auto written = co_await config_write::write(client, session_id, std::move(ops), kConfigReason);
    // The guard moves into the event before the branches, so every outcome carries it. The empty
    // Failed is a placeholder that each branch replaces.
    model_picker::Event event{std::move(guard), model_picker::Failed{}};
    if (!written) {
        event.outcome = model_picker::Failed{"Failed to switch model: " + written.error()};
    } else {
        try {
            Json reloaded =
                co_await server::screen_request::request(*client, "config/reload", reload_params(session_id));
            event.outcome = model_picker::Reloaded{std::move(reloaded)};
        } catch (const std::exception&) {
            // The write landed: its runtime value still counts.
            event.outcome = model_picker::Updated{std::move(*written)};
        }
    }
    co_await rt::deliver(std::move(event), std::move(sender));
}

// ---- Theme picker -----------------------------------------------------------

void handle_theme_key(app::App& app, Client& client, const tui::KeyEvent& key) {
    list_picker_key(
        key, [&] { select_theme(app, client); }, [&](bool down) { theme_picker::navigate(app, down); },
        [&] { theme_picker::cancel(app); });
}

void select_theme(app::App& app, Client& client) {
    auto& p = *app.theme_picker;
    if (!app.session.id || !app.executor) {
        // Esc's path restores the theme active at open, so a previewed theme that cannot be saved
        // does not stay on screen.
        theme_picker::cancel(app);
        return;
    }
    std::string name(theme_picker::selected_name(p));
    // Enter can come before the preview pause has passed, so the theme is shown here. The call
    // also clears the deadline, leaving no later preview pending.
    theme_picker::preview(app);
    p.open = false;
    auto guard = app.commit_started();
    rt::spawn(app.executor,
              theme_task(client.shared_from_this(), std::move(name), *app.session.id, p.sender, std::move(guard)));
}

asio::awaitable<void> theme_task(std::shared_ptr<Client> client, std::string name, std::string session_id,
                                 std::optional<rt::Sender<theme_picker::Event>> sender, rt::InFlight::Guard guard) {
    std::vector<Json> ops;
    // The name is copied into the op because it may be needed as the fallback after the write.
    ops.push_back(config_write::set_op("/theme", name));
    auto written = co_await config_write::write(client, std::move(session_id), std::move(ops), kConfigReason);
    theme_picker::Event event{std::move(guard), std::nullopt};
    if (written) {
        // A write that landed counts even when its reply does not name the theme.
        const Json* named = startup::reads::value_at(*written, "/runtime/config/theme");
        event.theme = named != nullptr && named->is_string() ? named->get<std::string>() : std::move(name);
    }
    co_await rt::deliver(std::move(event), std::move(sender));
}

// ---- Thinking-level picker --------------------------------------------------

void handle_thinking_key(app::App& app, Client& client, const tui::KeyEvent& key) {
    auto& p = *app.thinking_picker;
    list_picker_key(
        key, [&] { select_thinking(app, client); }, [&](bool down) { thinking_picker::navigate(p, down); },
        [&] { thinking_picker::cancel(p); });
}

void select_thinking(app::App& app, Client& client) {
    auto& p = *app.thinking_picker;
    p.open = false;
    // Without levels this is an empty string, and the check on levels below keeps it from being
    // written.
    std::string level = thinking_picker::selected_level(p);
    const std::string& alias = app.model_picker->active_alias;
    // Without levels there is nothing to write.
    if (p.levels.empty() || !app.session.id || alias.empty() || !app.executor) return;
    auto guard = app.commit_started();
    // The alias becomes one segment of the path: "a/b" unescaped would read as two levels, "a~1b"
    // stays one.
    rt::spawn(app.executor, thinking_task(client.shared_from_this(), escape_json_pointer(alias), std::move(level),
                                          *app.session.id, p.sender, std::move(guard)));
}

std::string escape_json_pointer(std::string_view segment) { return server::json::escape_pointer_segment(segment); }

// Unlike in the model task, a reload that throws is reported as a failure here, even though the
// level was already written.
asio::awaitable<void> thinking_task(std::shared_ptr<Client> client, std::string escaped_alias, std::string level,
                                    std::string session_id, std::optional<rt::Sender<thinking_picker::Event>> sender,
                                    rt::InFlight::Guard guard) {
    // Built first, as a failed write and a failed reload both need it: level "high" gives "Failed
    // to apply: thinking high — " followed by the error.
    const std::string prefix = "Failed to apply: thinking " + level + " \u2014 ";
    std::vector<Json> ops;
    ops.push_back(config_write::set_op("/models/" + escaped_alias + "/thinking", level));
    auto written = co_await config_write::write(client, session_id, std::move(ops), "app-server thinking update");
    thinking_picker::Event event{std::move(guard), std::string()};
    if (!written) {
        event.outcome = prefix + written.error();
    } else {
        try {
            Json reloaded =
                co_await server::screen_request::request(*client, "config/reload", reload_params(session_id));
            event.outcome = std::move(reloaded);
        } catch (const std::exception& e) {
            event.outcome = prefix + e.what();
        }
    }
    co_await rt::deliver(std::move(event), std::move(sender));
}

// ---- Log-level picker -------------------------------------------------------

void handle_log_level_key(app::App& app, Client& client, const tui::KeyEvent& key) {
    auto& p = *app.log_level_picker;
    switch (picker_key(key, true)) {
        case PickerKey::Up:
            log_level_picker::navigate(p, false);
            break;
        case PickerKey::Down:
            log_level_picker::navigate(p, true);
            break;
        case PickerKey::Left:
            log_level_picker::focus_badge(p, "session");
            break;
        case PickerKey::Right:
            log_level_picker::focus_badge(p, "config");
            break;
        case PickerKey::Enter:
            log_level_picker::toggle_badge(p);
            break;
        case PickerKey::Esc:
            // Esc applies here, where in the other pickers it cancels; Enter only toggles a badge
            // and leaves the picker to go on.
            log_level_picker::apply(app, client);
            break;
        case PickerKey::Other:
            break;
    }
}

}  // namespace qarv::input
