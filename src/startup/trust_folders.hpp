// The workspace-trust dialog: while open it owns the screen, and the user's
// choice goes back to the waiting start-up handshake through the trust gate.
#pragma once

#include <optional>
#include <string>

#include "server/proto_trust.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::trust_folders {

struct TrustFolders {
    bool is_open = false;
    std::optional<server::proto_trust::WorkspaceTrustDetails> details;
};

// Opens the dialog with new details (replacing earlier ones).
void open(app::App& app, server::proto_trust::WorkspaceTrustDetails details);
// Sends `decision` through the trust gate (when the handshake still waits) and closes the dialog.
void decide(app::App& app, std::string decision);
// A key while the dialog is showing; true when the user asked to leave the
// program. The dialog's keys are not built yet: every key is taken and ignored.
bool handle_key(app::App& app, const tui::KeyEvent& key);

}  // namespace qarv::trust_folders
