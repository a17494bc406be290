#include "approval/input.hpp"

namespace qarv::approval::input {

void handle_key(app::App&, server::process::Client&, const tui::KeyEvent&) {}

}  // namespace qarv::approval::input
