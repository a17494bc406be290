#include "config/config.hpp"

#include "commands/dispatch.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::config {

void apply_loaded(app::App& app, config_fields::Loaded) {
    app.config_screen.waiting_for_fields = false;
    observability::log(observability::Level::Debug, "qarv_rs::config", "loaded fields dropped", {});
}

void load(server::process::Client&, rt::Sender<config_fields::Loaded>, std::string session_id) {
    observability::log(observability::Level::Debug, "qarv_rs::config", "settings not read again",
                       {{"session_id", session_id}});
}

void open(app::App& app, server::process::Client&, rt::Sender<config_fields::Loaded>&) { commands::dispatch::not_implemented(app, "/config"); }

void handle_key(app::App&, server::process::Client&, rt::Sender<config_fields::Loaded>&, const tui::KeyEvent&) {}

void handle_paste(app::App&, const std::string&) {}

}  // namespace qarv::config
