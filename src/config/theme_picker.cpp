/*
 * Moves the highlighted row and the registry's active theme, while the configured theme changes
 * only in apply_event. open records the active index, navigate arms a deadline and preview shows
 * the row. After that, either cancel restores the recorded index or the write's outcome settles
 * the configured name.
 */
#include "config/theme_picker.hpp"

#include <algorithm>

#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "utils/startup_cache.hpp"
#include "server/process.hpp"

namespace qarv::theme_picker {

namespace {

constexpr auto kPreviewPause = std::chrono::milliseconds(100);

}  // namespace

const std::array<std::string_view, kOptionCount>& options() {
    static const auto names = [] {
        std::array<std::string_view, kOptionCount> out{"auto"};
        const auto& themes = ui::theme::registry::themes();
        // Row 0 is "auto", so registry theme i sits in row i + 1; the two kinds of index must not
        // be mixed.
        for (std::size_t i = 0; i < themes.size(); ++i) out[i + 1] = themes[i].name;
        return out;
    }();
    return names;
}

std::string_view selected_name(const ThemePicker& picker) {
    return options()[std::min(picker.selected, kOptionCount - 1)];
}

void apply_event(app::App& app, Event event) {
    if (event.theme) {
        // set_active has to read the name before the next line moves it away.
        ui::theme::set_active(*event.theme);
        app.startup_config->theme = std::move(*event.theme);
    } else {
        observability::log(observability::Level::Warn, "qarv_rs::theme_picker", "failed to persist theme",
                           {{"theme", std::string(selected_name(app.theme_picker))}});
        ui::theme::set_active(app.startup_config->theme);
    }
    app.commit_finished(event.guard);
}

void open(app::App& app, server::process::Client&) {
    auto& p = *app.theme_picker;
    const auto& names = options();
    const auto it = std::find(names.begin(), names.end(), app.startup_config->theme);
    // A configured name that is not in the list falls back to row 0, "auto".
    p.selected = p.index_at_open = it == names.end() ? 0 : static_cast<std::size_t>(it - names.begin());
    p.active_at_open = ui::theme::registry::active_index();
    p.scroll = 0;
    p.manual_scroll = false;
    p.preview_deadline.reset();
    p.open = true;
}

void navigate(app::App& app, bool down) {
    auto& p = *app.theme_picker;
    p.manual_scroll = false;
    if (down) {
        p.selected = std::min(p.selected + 1, kOptionCount - 1);
    } else if (p.selected > 0) {
        --p.selected;
    }
    // Each step restarts the pause: steps at 0 and 60 ms leave one preview, due at 160 ms.
    p.preview_deadline = p.clock() + kPreviewPause;
}

void preview(app::App& app) {
    auto& p = *app.theme_picker;
    p.preview_deadline.reset();
    if (auto index = ui::theme::registry::resolve(selected_name(p))) ui::theme::registry::set_active_index(*index);
}

void cancel(app::App& app) {
    auto& p = *app.theme_picker;
    ui::theme::registry::set_active_index(p.active_at_open);
    p.preview_deadline.reset();
    p.open = false;
}

}  // namespace qarv::theme_picker
