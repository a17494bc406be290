#include "terminal/terminal_notifier.hpp"

namespace qarv::terminal_notifier {

void TerminalNotifier::set_running(bool running) {
    tab_state = running ? TabState::Working : TabState::Idle;
    attention = Attention::None;
    title_dirty = true;
}

}  // namespace qarv::terminal_notifier
