#include "event_loop/helpers.hpp"

namespace qarv::event_loop::helpers {

namespace {
constexpr std::string_view kBeginSynchronized = "\x1b[?2026h";
constexpr std::string_view kEndSynchronized = "\x1b[?2026l";
}  // namespace

void draw_synchronized(tui::Terminal& terminal, const std::function<void(tui::Frame&)>& render) {
    tui::Backend& backend = terminal.backend();
    backend.write_raw(kBeginSynchronized);
    try {
        terminal.draw(render);
    } catch (...) {
        try {
            backend.write_raw(kEndSynchronized);
            backend.flush();
        } catch (...) {
            // The first failure is the one reported.
        }
        throw;
    }
    backend.write_raw(kEndSynchronized);
    backend.flush();
}

}  // namespace qarv::event_loop::helpers
