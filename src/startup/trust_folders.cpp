#include "startup/trust_folders.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::trust_folders {

void open(app::App& app, server::proto_trust::WorkspaceTrustDetails details) {
    app.selection = {};
    app.trust_folders.details = std::move(details);
    app.trust_folders.is_open = true;
    app.trust_dialog_open = true;
}

void decide(app::App& app, std::string decision) {
    if (app.trust_gate && !app.trust_gate->try_send(std::move(decision)))
        observability::log(observability::Level::Debug, "qarv_rs::trust_folders", "trust gate gone", {});
    app.selection = {};
    app.trust_folders.is_open = false;
    app.trust_folders.details.reset();
    app.trust_dialog_open = false;
}

bool handle_key(app::App&, const tui::KeyEvent&) { return false; }

}  // namespace qarv::trust_folders
