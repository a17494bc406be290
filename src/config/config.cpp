/*
 * Runs the configuration screen: a filterable list of fields that can be edited or reset to a
 * lower layer. open clears the state and load reads the fields in a spawned task, whose result is
 * meant for apply_loaded back on the app's side. Key presses change the filter or selection, or go
 * to the field editor while one is open. write sends one change, reports the outcome through the
 * model picker's events and, on success, reads the fields again. The selection is an index into
 * the filtered and ranked list, not into the stored fields.
 */
#include "config/config.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "common/text.hpp"
#include "tui/unicode.hpp"
#include "rt/deliver.hpp"
#include "composer/chat_input.hpp"
#include "config/config_write.hpp"
#include "config/model_picker.hpp"
#include "config/theme_picker.hpp"
#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "observability/telemetry.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "server/screen_request.hpp"
#include "ui/selection/state.hpp"
#include "utils/fuzzy.hpp"

namespace qarv::config {

namespace {

using config_fields::Loaded;
using server::json::Json;
using server::process::Client;

constexpr std::string_view kTarget = "qarv_rs::config";
constexpr std::uint64_t kResetToastSeconds = 5;
// Filters with at most this many matches are ranked without the popular group.
constexpr std::size_t kFlatLimit = 5;

// The parameters are held by value because the coroutine runs on after load has returned. A result
// goes out even after a failed read, so that apply_loaded can end the loading state.
asio::awaitable<void> load_task(std::shared_ptr<Client> client, rt::Sender<Loaded> loaded, std::string session_id) {
    Loaded result;
    try {
        Json params = Json::object();
        params["sessionId"] = std::move(session_id);
        result = config_fields::parse(
            co_await server::screen_request::request(*client, "config/fields/read", std::move(params)));
    } catch (const Error&) {
        // A failed read shows an empty list.
    }
    // The loop gone: the read is dropped.
    (void)co_await loaded.send(std::move(result));
}

// Writes one operation, then reports it. The guard travels inside the event, so the commit stays
// counted while the write is under way. A failure ends here without a reload, leaving the
// displayed fields as they were.
asio::awaitable<void> write_task(std::string op, std::string path, Json value, std::string target_layer,
                                 std::string session_id, std::shared_ptr<Client> client, rt::Sender<Loaded> loaded,
                                 std::optional<rt::Sender<model_picker::Event>> events, rt::InFlight::Guard guard) {
    Json operation = Json::object();
    operation["op"] = op;
    operation["path"] = path;
    operation["value"] = std::move(value);
    operation["targetLayer"] = std::move(target_layer);
    std::vector<Json> ops;
    ops.push_back(std::move(operation));
    std::string reason = op == "set" ? "config screen edit" : "config screen reset";
    auto reply = co_await config_write::write(client, session_id, std::move(ops), std::move(reason));
    if (!reply) {
        observability::log(observability::Level::Warn, kTarget, "settings update failed",
                           {{"err", reply.error()}, {"path", path}});
        // Built before the co_await: the event holds the guard.
        model_picker::Event failed{std::move(guard),
                                   model_picker::Failed{fmt::format("Failed to save {}: {}", path, reply.error())}};
        co_await rt::deliver(std::move(failed), std::move(events));
        co_return;
    }
    // Sent before the reload, so the guard is handed on and does not wait for the second read.
    model_picker::Event updated{std::move(guard), model_picker::Updated{std::move(*reply)}};
    co_await rt::deliver(std::move(updated), std::move(events));
    co_await load_task(std::move(client), std::move(loaded), std::move(session_id));
}

// Selection and scroll go back to the top after the filter changed.
void filter_changed(ConfigScreen& s) {
    s.selected = 0;
    s.scroll = 0;
    s.scroll_pinned = false;
}

// The byte length of the last UTF-8 character of `s`.
std::size_t last_char_len(std::string_view s) {
    // Counts back over continuation bytes: for "é" (C3 A9) the last byte is one, C3 is not, and
    // the length is 2. An empty string gives 0.
    std::size_t n = 1;
    while (n < s.size() && (static_cast<unsigned char>(s[s.size() - n]) & 0xC0) == 0x80) ++n;
    return std::min(n, s.size());
}

// The fields stay in memory; open clears them the next time.
void close(app::App& app) {
    app.config_screen->open = false;
    app.config_screen->filter.clear();
    ui::selection::state::scrolled(*app.selection, app.composer->selection_anchor);
}

void edit_selected(app::App& app) {
    auto field = selected(app.config_screen);
    if (field && field->editable) config_edit::open(app, std::move(*field));
}

}  // namespace

// Orders matches in one of two ways, both stable, so ties keep the order of the fields. Above
// kFlatLimit the popular fields form a group at the top, each group by score.
void rank(std::vector<Match>& matches) {
    if (matches.size() > kFlatLimit) {
        std::stable_sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
            if (a.field->popular != b.field->popular) return a.field->popular;
            return a.score > b.score;
        });
        return;
    }
    // In a short list popularity is only a bonus of a quarter: a popular field scoring 80 ties
    // with another scoring 100, both at 400.
    auto weighted = [](const Match& m) { return m.score * (m.field->popular ? 5 : 4); };
    std::stable_sort(matches.begin(), matches.end(),
                     [&](const Match& a, const Match& b) { return weighted(a) > weighted(b); });
}

// Gives the rows in display order. The pointers lead into screen.fields and are good only until
// that vector changes.
std::vector<const ConfigField*> filtered(const ConfigScreen& screen) {
    std::vector<const ConfigField*> out;
    const std::string_view query = text::trim(screen.filter);
    if (query.empty()) {
        out.reserve(screen.fields.size());
        for (const auto& f : screen.fields) out.push_back(&f);
        // Without a filter, popular fields come first and the order within each group is kept.
        std::stable_sort(out.begin(), out.end(),
                         [](const ConfigField* a, const ConfigField* b) { return a->popular && !b->popular; });
        return out;
    }
    utils::fuzzy::Scorer scorer(query);
    std::vector<Match> matches;
    for (const auto& f : screen.fields) {
        // A hit in the name counts double: 30 there beats 50 in the description, 60 to 50. Fields
        // scoring 0 are left out.
        const std::int64_t by_name = scorer(f.name).value_or(0) * 2;
        const std::int64_t by_description = scorer(f.description).value_or(0);
        const std::int64_t score = std::max(by_name, by_description);
        if (score > 0) matches.push_back({&f, score});
    }
    rank(matches);
    out.reserve(matches.size());
    for (const auto& m : matches) out.push_back(m.field);
    return out;
}

// Returns a copy, so the caller may keep it after the fields are replaced. An index past the
// filtered list gives nothing.
std::optional<ConfigField> selected(const ConfigScreen& screen) {
    const auto list = filtered(screen);
    if (screen.selected >= list.size()) return std::nullopt;
    return *list[screen.selected];
}

// Uses the same limit as rank, so a list counts as flat exactly when the filter is not blank and
// no popular group was formed.
bool is_flat(const ConfigScreen& screen, std::size_t matches) {
    return !text::trim(screen.filter).empty() && matches <= kFlatLimit;
}

std::string origin_label(std::string_view layer) {
    if (layer == "admin") return "your administrator";
    if (layer == "default") return "defaults";
    if (layer == "overrides") return "temporary";
    if (layer == "environment") return "env";
    constexpr std::string_view kToml = "-toml";
    // "user-toml" becomes "user config"; a repeated ending is removed entirely before the word is
    // added.
    if (layer.ends_with(kToml)) {
        while (layer.ends_with(kToml)) layer.remove_suffix(kToml.size());
        return std::string(layer) + " config";
    }
    return std::string(layer);
}

// Old fields are dropped at once, so nothing stale shows while the new ones load.
void open(app::App& app, Client& client, rt::Sender<Loaded>& loaded) {
    auto& s = *app.config_screen;
    s.fields.clear();
    s.scroll_pinned = false;
    s.filter.clear();
    s.selected = 0;
    s.scroll = 0;
    s.edit.reset();
    s.open = true;
    s.loading = true;
    // Without a session the screen waits, empty, until it is closed.
    if (!app.session.id) return;
    load(app.executor, client, loaded, *app.session.id);
}

// The task shares ownership of the client, which must therefore be held by a shared_ptr already.
void load(const asio::any_io_executor& executor, Client& client, rt::Sender<Loaded> loaded, std::string session_id) {
    if (!executor) return;
    rt::spawn(executor, load_task(client.shared_from_this(), std::move(loaded), std::move(session_id)));
}

// Replaces the fields while keeping the selection on the same path, even if that field moved to
// another row.
void apply_loaded(app::App& app, Loaded loaded) {
    auto& s = *app.config_screen;
    // Must run while s.fields still holds the old values, as it compares them with the new ones.
    voice_toggle::record(app, s.fields, loaded.fields);
    std::optional<std::string> kept_path;
    if (auto current = selected(s)) kept_path = current->path;
    for (auto& f : loaded.fields) dynamic::apply_choices(app, f);
    s.fields = std::move(loaded.fields);
    s.targets = std::move(loaded.targets);
    // Computed after the swap, because the list points into s.fields. The remembered path is a
    // copy and survives it.
    const auto list = filtered(s);
    auto same = kept_path ? std::find_if(list.begin(), list.end(),
                                         [&](const ConfigField* f) { return f->path == *kept_path; })
                          : list.end();
    if (same != list.end()) {
        s.selected = static_cast<std::size_t>(same - list.begin());
    } else {
        // The field is gone or filtered out, so the index is clamped: row 7 in a list of 5 becomes
        // 4.
        s.selected = list.empty() ? 0 : std::min(s.selected, list.size() - 1);
    }
    s.loading = false;
}

void handle_key(app::App& app, Client& client, rt::Sender<Loaded>& loaded, const tui::KeyEvent& key) {
    auto& s = *app.config_screen;
    // An open editor takes every key, Esc included, so Esc does not close the screen then.
    if (s.edit) {
        config_edit::handle_key(app, client, loaded, key);
        return;
    }
    using Type = tui::KeyCode::Type;
    const bool ctrl = (key.modifiers & tui::mods::kControl) != 0;
    const bool alt = (key.modifiers & tui::mods::kAlt) != 0;
    switch (key.code.type) {
        case Type::Esc:
            close(app);
            return;
        case Type::Enter:
            edit_selected(app);
            return;
        case Type::Up:
            move_by(app, -1);
            return;
        case Type::Down:
            move_by(app, 1);
            return;
        case Type::PageUp:
            move_by(app, -10);
            return;
        case Type::PageDown:
            move_by(app, 10);
            return;
        case Type::Backspace:
            // Removes a whole character, so the filter never ends in part of one that was typed.
            if (!s.filter.empty()) s.filter.resize(s.filter.size() - last_char_len(s.filter));
            filter_changed(s);
            return;
        case Type::Char:
            // Other characters held with Ctrl or Alt are ignored and do not reach the filter.
            if (ctrl && key.code.value == U'r') {
                reset_selected(app, client, loaded);
            } else if (!ctrl && !alt) {
                tui::append_utf8(s.filter, key.code.value);
                filter_changed(s);
            }
            return;
        default:
            return;
    }
}

// Appends to the filter like typing, unless a field editor is open to take the text.
void handle_paste(app::App& app, const std::string& text) {
    auto& s = *app.config_screen;
    if (s.edit) {
        config_edit::paste(app, text);
        return;
    }
    s.filter += text;
    filter_changed(s);
}

// Moves within the filtered list and stops at its ends: from row 3 of 8, -10 gives 0 and 10 gives
// 7.
void move_by(app::App& app, std::ptrdiff_t step) {
    auto& s = *app.config_screen;
    const std::size_t count = filtered(s).size();
    if (count == 0) return;
    std::size_t next = s.selected;
    if (step < 0) {
        // The step is compared before subtracting, since an unsigned index would wrap below zero.
        const auto back = static_cast<std::size_t>(-step);
        next = next > back ? next - back : 0;
    } else {
        next += static_cast<std::size_t>(step);
    }
    s.selected = std::min(next, count - 1);
    s.scroll_pinned = false;
}

// Clears an override by removing the value from the first layer listed for the field. Fields that
// are not editable or not overridden are skipped silently.
void reset_selected(app::App& app, Client& client, rt::Sender<Loaded>& loaded) {
    auto field = selected(app.config_screen);
    if (!field || !field->editable || !field->overridden) return;
    std::string layer = field->layer_values.empty() ? std::string() : field->layer_values.front().first;
    const auto& targets = app.config_screen->targets;
    // Only a layer among the write targets can be changed; for another one a toast names where the
    // value comes from.
    if (std::find(targets.begin(), targets.end(), layer) != targets.end()) {
        write(app, client, loaded, std::move(*field), "remove", nullptr, std::move(layer));
        return;
    }
    app.show_toast(fmt::format("'{}' is pinned by {}; nothing to clear.", field->name, origin_label(layer)),
                   app::ToastLevel::Info, kResetToastSeconds);
}

void write(app::App& app, Client& client, rt::Sender<Loaded>& loaded, ConfigField field, std::string op, Json value,
           std::string target_layer) {
    // Without a session or an executor the change is dropped before a commit is counted.
    if (!app.session.id || !app.executor) return;
    rt::spawn(app.executor, write_task(std::move(op), std::move(field.path), std::move(value), std::move(target_layer),
                                       *app.session.id, client.shared_from_this(), loaded, app.model_picker->sender,
                                       app.commit_started()));
}

namespace dynamic {

// Fills in choices known to the app and not taken from the reply. It matches on the field's name
// and replaces the choice list, so repeating it adds no duplicates.
void apply_choices(const app::App& app, ConfigField& field) {
    if (field.name == "active_model") {
        const auto& picker = *app.model_picker;
        field.kind = "enum";
        // The empty string comes first and stands for the default model, with a label that names
        // the current one.
        field.enum_choices.assign(1, std::string());
        field.value_labels[""] = fmt::format("default (currently {})", picker.default_label);
        for (const auto& m : picker.options) {
            field.enum_choices.push_back(m.alias);
            field.value_labels[m.alias] = m.display_name;
        }
    } else if (field.name == "theme") {
        field.kind = "enum";
        const auto& names = theme_picker::options();
        field.enum_choices.assign(names.begin(), names.end());
    }
}

}  // namespace dynamic

namespace voice_toggle {

// A missing field and a value that is not a boolean both give nothing, which keeps "unknown" apart
// from "off".
std::optional<bool> voice_mode(const std::vector<ConfigField>& fields) {
    auto it = std::find_if(fields.begin(), fields.end(),
                           [](const ConfigField& f) { return f.path == "/voice_mode_enabled"; });
    if (it == fields.end() || !it->value.is_boolean()) return std::nullopt;
    return it->value.get<bool>();
}

// Reports only a change between two known values. The first load after open compares with an empty
// list and so reports nothing.
void record(app::App& app, const std::vector<ConfigField>& before, const std::vector<ConfigField>& after) {
    const auto was = voice_mode(before);
    const auto now = voice_mode(after);
    if (was && now && *was != *now) telemetry::voice_mode_toggled(app, *now);
}

}  // namespace voice_toggle

}  // namespace qarv::config
