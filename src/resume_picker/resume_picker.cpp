#include "resume_picker/resume_picker.hpp"

#include "commands/dispatch.hpp"

#include "common/utf8.hpp"
#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "selection/selection.hpp"

namespace qarv::resume_picker {

void apply_event(app::App&, server::process::Client&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::resume_picker", "result dropped", {});
}

std::string short_id(std::string_view id) {
    constexpr std::size_t kShort = 8;
    if (id.size() > kShort && !utf8::is_continuation(static_cast<unsigned char>(id[kShort])))
        return std::string(id.substr(0, kShort));
    return std::string(id);
}

void open_listed(app::App& app, const server::json::Json&) {
    if (!std::holds_alternative<cli::StartupResume::Picker>(app.resume.choice)) return;
    app.resume.choice = cli::StartupResume::New{};
    begin(app);
    observability::log(observability::Level::Debug, "qarv_rs::resume_picker", "session list not shown", {});
}

void begin(app::App&) {}

void notice::load_history(app::App& app, const server::types::PublicSessionState& state) {
    scroll_to_bottom(app);
    app.view.transcript.load_snapshot(state);
    app.view.cache.start_history(app.view.transcript.size());
    app.view.cache.invalidate_layouts();
    app.expand_rebuilt_tools();
}

void notice::scroll_to_bottom(app::App& app) {
    selection::cancel_drag(app);
    app.selection.selection.reset();
    app.view.scroll_offset = app.view.scroll_target = 0;
    app.view.anchor.reset();
}

void notice::rebase(app::App&, const server::types::PublicSessionState&) {}

void open(app::App& app, server::process::Client&) { commands::dispatch::not_implemented(app, "/resume"); }

void handle_key(app::App&, server::process::Client&, const tui::KeyEvent&) {}

}  // namespace qarv::resume_picker
