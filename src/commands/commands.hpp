// The readers of the built-in slash commands' table (commands/table): what a
// typed line names, whether it runs at once, its argument hint, the help pairs.
//
//   commands::parse("/HELP me")         -> "/help"  (canonical name; bare words only alone)
//   commands::is_side_channel("/help")  -> true     (runs even while the agent works)
//   commands::argument_hint(std::nullopt, "/clear ") -> "[prompt]"
//   commands::builtin()                 help pairs: "`/clear`, `/new`" and description
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qarv::commands::commands {

// The canonical name the line starts with; a word without "/" names a command
// only when it is the whole line. "/clean" is a hidden name of "/clear".
std::optional<std::string> parse(std::string_view line);
// Some row has exactly this alias (case-sensitive).
bool has_command(std::string_view name);
// The row with exactly this alias runs at once; false for an unknown name.
bool is_side_channel(std::string_view name);
// The hint drawn after "/name " in the composer; `mode_prefix` is the composer's
// mode character ('/' in command mode), none in prompt mode.
std::optional<std::string> argument_hint(std::optional<char> mode_prefix, std::string_view text);
// One (names, description) pair per row for the help text.
std::vector<std::pair<std::string, std::string>> builtin();

}  // namespace qarv::commands::commands
