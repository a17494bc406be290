// The voice settings dialog (`/voice`): two switches, voice mode and the
// narrator, flipped with Space or Enter and written on Esc in one
// configuration write of the rows that were touched. The reply's runtime is
// applied, a transcript line says whether voice mode is now on or off, and a
// warning toast says that audio is unavailable when a switch was turned on.
//
//   voice_app::open(app, client);             // from the slash command
//   voice_app::handle_key(app, client, key);  // while app.voice->dialog.open
//   voice_app::apply_saved(app, result, before, warn);  // the save task's event
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "server/json.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::server::process {
class Client;
}

namespace qarv::voice_app {

inline constexpr std::size_t kRows = 2;
// The rows' labels and configuration paths, in row order.
inline constexpr std::array<const char*, kRows> kLabels{"Voice mode", "Narrator (experimental)"};
inline constexpr std::array<const char*, kRows> kPaths{"/voice_mode_enabled", "/narrator_enabled"};

struct Dialog {
    std::size_t row = 0;                 // the highlighted row
    std::array<bool, kRows> drafts{};    // the switch positions
    std::array<bool, kRows> changed{};   // flipped at least once since opening
    bool open = false;
};

// "/runtime/config/voiceModeEnabled", when it is a boolean, switches voice mode;
// switching it off cancels a running recording. Absent: unchanged.
void apply_runtime(app::App& app, const server::json::Json& runtime);

// Adds "Voice settings opened..." and opens the dialog on the current flags.
void open(app::App& app, server::process::Client& client);
// Keys while the dialog is open; any key with Ctrl, Alt or Super is ignored.
void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key);
// Esc: closes the dialog and writes the flipped rows, row 0 first. Without an
// attached session or a command-event sender nothing is written and the
// command error "Failed to apply: voice settings — no session" says so.
void close(app::App& app, server::process::Client& client);

// Reports a voice-mode change straight to "telemetry/record"; the answer and
// any failure are dropped.
asio::awaitable<void> record_toggle(std::shared_ptr<server::process::Client> client, std::string session_id,
                                    bool enabled);
// "Failed to apply: voice settings — {error}".
std::string failed(const std::string& error);

// Applies a saved write: the runtime value, then the voice-mode line when the
// flag moved from `enabled_before`, then the audio warning toast.
void apply_saved(app::App& app, const server::json::Json& result, bool enabled_before, bool audio_warning);

}  // namespace qarv::voice_app
