// Routing one terminal event, and the loop's frame flags.
//
//   auto result = keys::handle_input_event(app, client, config_tx, event, state.replay);
//   auto effect = state.apply_input(result);   // quit? restart the cursor blink?
//
// Who gets an event: the end of terminal input quits; focus changes go to the
// window-title notifier and the composer focus; a resize asks for a frame;
// mouse events go to the mouse router; pastes and keys to the screen that is
// showing (the first open row of the screen table, src/event_loop/screens.hpp,
// which is the one the frame draws), else to the composer. Ctrl+Z requests a
// suspend before any screen sees it; in a replay run F23 holds the idle marker
// back and F24 lets it go. Handlers only change the state; the result says
// whether a frame is due.
#pragma once

#include <cstdint>
#include <optional>

#include "rt/channel.hpp"
#include "server/process.hpp"
#include "tui/input.hpp"
#include "ui/frame.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::config_fields {
struct Loaded;
}

namespace qarv::event_loop::keys {

enum class InputOutcome : std::uint8_t {
    Quit = 0,     // leave the steady loop
    Ignored = 1,  // nothing changed
    Freeze = 2,   // replay only: hold idle markers back (flag true) or let them go
    Redraw = 3,   // user input changed the screen
    Refresh = 4,  // a focus change needs a frame
};

struct InputResult {
    InputOutcome outcome = InputOutcome::Ignored;
    // Freeze: the new hold. Redraw and Refresh: restart the cursor's blink period.
    bool flag = false;
    bool operator==(const InputResult&) const = default;
};

// What applying a result asks of the loop.
struct InputEffect {
    bool quit = false;
    bool restart_blink = false;
    bool operator==(const InputEffect&) const = default;
};

// The flags the frame tick and its replay check work on together.
struct LoopState {
    bool dirty = false;             // draw on the next frame tick
    bool settle_pending = false;    // changed since the last idle marker
    bool idle_marker_sent = false;  // the idle marker was written for this quiet spell
    bool marker_hold = false;       // replay only: F23 holds the marker back until F24
    bool replay = false;            // QARV_REPLAY_FIXTURE was set when the loop started
    bool settle_busy = false;       // QARV_REPLAY_SETTLE_BUSY was set when the loop started

    // Reads the two replay switches from the environment.
    static LoopState from_env();
    InputEffect apply_input(const InputResult& result);
};

// The screens whose open flag is set, as the frame's precedence reads them.
ui::OpenScreens open_screens(const app::App& app);
// What the frame draws: the screens that count as showing for keys and pastes.
ui::Drawn showing(const app::App& app);

// `event` is nothing once the terminal-input channel has ended.
InputResult handle_input_event(app::App& app, server::process::Client& client,
                               rt::Sender<config_fields::Loaded>& config_tx, std::optional<tui::Event> event,
                               bool replay);

// One key press through the screens in their order of precedence; true when
// the program must quit.
bool dispatch_key(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& config_tx,
                  const tui::KeyEvent& key);

}  // namespace qarv::event_loop::keys
