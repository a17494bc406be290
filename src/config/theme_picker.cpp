#include "config/theme_picker.hpp"

#include "commands/dispatch.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::theme_picker {

const std::array<std::string_view, 1 + ui::theme::kThemeCount>& options() {
    static const auto names = [] {
        std::array<std::string_view, 1 + ui::theme::kThemeCount> out{"auto"};
        const auto& themes = ui::theme::registry::themes();
        for (std::size_t i = 0; i < themes.size(); ++i) out[i + 1] = themes[i].name;
        return out;
    }();
    return names;
}

void apply_event(app::App&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::theme_picker", "result dropped", {});
}

void preview(app::App& app) { app.theme_picker.preview_deadline.reset(); }

void open(app::App& app, server::process::Client&) { commands::dispatch::not_implemented(app, "/theme"); }

}  // namespace qarv::theme_picker
