// Paste routing in the composer (input::handle_paste is declared with the
// composer's other input handlers in composer/input.hpp).
//
//   input::handle_paste(app, text);                 // one bracketed paste, one undo step
//   auto probe = input::handle_paste_inner(app, text);  // the insertion itself
//
// A paste becomes, in this order of trial: the expansion of the last collapsed
// paste, image labels (prompt and command mode), inline text (possibly probed
// for file paths afterwards), or a collapsed "[Pasted {} characters]" label.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarv::app {
struct App;
}

namespace qarv::input {

// The pasted region as it now stands, where it starts, and its path candidates.
struct PathProbe {
    std::string segment;
    std::size_t start = 0;
    std::vector<std::string> candidates;
    bool operator==(const PathProbe&) const = default;
};

// Every "\r\n" and then every remaining "\r" becomes "\n".
std::string normalize_line_ends(std::string_view text);

std::optional<PathProbe> handle_paste_inner(app::App& app, const std::string& text);

}  // namespace qarv::input
