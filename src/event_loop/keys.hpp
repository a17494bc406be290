// Routing one terminal event for the event loop, and the loop's frame flags.
//
//   auto outcome = keys::handle_input_event(app, client, config_tx, event, replay);
//   switch (outcome.kind) { case InputKind::Quit: ... }
//
// Until the modal screens take keys this routes what the loop itself needs:
// the end of terminal input, Ctrl+C and Ctrl+D quit; a resize asks for a
// redraw; in a replay run F23 holds the idle marker back and F24 lets it go;
// mouse events go to the mouse router, and a key press or lost focus ends its
// capture. Every other key press goes to the composer; other events are ignored.
#pragma once

#include <optional>

#include "rt/channel.hpp"
#include "server/process.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::config_fields {
struct Loaded;
}

namespace qarv::event_loop::keys {

// The four flags the frame tick and its replay check work on together.
struct LoopState {
    bool dirty = false;             // draw on the next frame tick
    bool settle_pending = false;    // changed since the last frame; the replay check has not seen it
    bool idle_marker_sent = false;  // the idle marker was written since the last change
    bool marker_hold = false;       // replay only: F23 holds the marker back until F24
};

enum class InputKind {
    Quit,        // end the loop
    Ignored,     // nothing changed
    MarkerHold,  // replay only: `flag` is the new marker hold
    Handled,     // state changed
    Redraw,      // only the screen must be drawn again
};

struct InputOutcome {
    InputKind kind = InputKind::Ignored;
    // MarkerHold: the new hold. Handled and Redraw: the input restarts the
    // cursor's blink period (a key press, a mouse button press, focus regained).
    bool flag = false;
    bool operator==(const InputOutcome&) const = default;
};

// `event` is nothing once the terminal-input channel has ended.
InputOutcome handle_input_event(app::App& app, server::process::Client& client,
                                rt::Sender<config_fields::Loaded>& config_tx,
                                std::optional<tui::Event> event, bool replay);

}  // namespace qarv::event_loop::keys
