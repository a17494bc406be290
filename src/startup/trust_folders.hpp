// The workspace-trust dialog: while open it owns the screen and the input, and
// the user's choice goes back to the waiting start-up handshake through the
// trust gate. Nothing answers the gate but an explicit choice: Esc does
// nothing, and quitting leaves the question unanswered.
//
//   trust_folders::open(app, details);              // on the start-up's trust prompt
//   bool quit = trust_folders::handle_key(app, key); // while app.trust_folders->is_open
//   trust_folders::handle_mouse(app, ev, composer.selection_anchor);  trust_folders::wheel(app, up);
//   trust_folders::decide(app, index);              // Enter, "1".."3"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "rt/channel.hpp"
#include "server/proto_trust.hpp"
#include "tui/input.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::trust_folders {

inline constexpr const char* kTrustRepo = "trust_repo";
inline constexpr const char* kTrustCwd = "trust_cwd";
inline constexpr const char* kDecline = "decline";
inline constexpr const char* kGateLost = "trust gate lost the handshake";

// (decision value, label)
using Option = std::pair<std::string, std::string>;

struct TrustFolders {
    std::vector<Option> options;
    std::optional<server::proto_trust::WorkspaceTrustDetails> details;
    std::size_t selected = 0;
    std::size_t scroll = 0;
    std::size_t max_scroll = 0;  // written back by every draw
    std::size_t body_limit = 0;  // the body window's height limit of the last draw
    std::optional<rt::Sender<std::string>> gate;
    bool is_open = false;

    // The repository option is on offer: "trust_repo" is available and the
    // repository root is a different folder.
    bool offer_repo_trust() const;
    // The repository root when it differs from the folder.
    std::optional<std::string> repo_root() const;
    bool repo_explicitly_untrusted() const;
    std::string title() const;
};

std::vector<Option> build_options(const server::proto_trust::WorkspaceTrustDetails& details);

void open(app::App& app, server::proto_trust::WorkspaceTrustDetails details);

// True when the user asked to leave the program.
bool handle_key(app::App& app, const tui::KeyEvent& key);
// Ctrl+C or Ctrl+Q (lower-case, Shift not held).
bool is_quit(const tui::KeyEvent& key);

// A press that starts a selection in the dialog drops the composer's
// (`composer_selection`, its anchor).
void handle_mouse(app::App& app, const tui::MouseEvent& ev, std::optional<std::size_t>& composer_selection);

// Where a pointer position falls for text selection: clamped by column into the
// body viewport (on its rows) or the text rectangle.
std::pair<std::uint16_t, std::uint16_t> selection_position(const app::App& app, std::uint16_t column,
                                                           std::uint16_t row);

// Sends option `index`'s decision through the gate (once) and closes the
// dialog. An index beyond the options changes nothing.
void decide(app::App& app, std::size_t index);

// Moves the body by `delta` rows within 0..max_scroll; the rows moved.
std::int32_t scroll_by(app::App& app, std::int64_t delta);
void wheel(app::App& app, bool up);

}  // namespace qarv::trust_folders
