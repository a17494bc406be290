// Keys of the approval dialog.
#pragma once

#include "tui/input.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::approval::input {

// A key while the dialog is showing. The dialog is not built yet: every key is
// taken and ignored.
void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);

}  // namespace qarv::approval::input
