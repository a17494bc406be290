// The built-in slash commands: one fixed table and its readers.
//
//   commands::parse("/HELP me")         -> "/help"  (canonical name; bare words only alone)
//   commands::is_side_channel("/help")  -> true     (runs even while the agent works)
//   commands::argument_hint(std::nullopt, "/clear ") -> "[prompt]"
//   commands::entries(skills)           completion pairs, sorted by name
//   commands::builtin()                 help pairs: "`/clear`, `/new`" and description
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/startup_cache.hpp"

namespace qarv::commands::commands {

struct Command {
    std::array<std::string_view, 5> alias_slots;  // the first `alias_count` are the names
    std::size_t alias_count;
    std::string_view description;
    std::string_view hint;  // "" for none
    bool side_channel;      // runs whatever the submission refusals say

    std::string_view name() const { return alias_slots[0]; }
    std::span<const std::string_view> aliases() const { return {alias_slots.data(), alias_count}; }
};

// The table, in help and lookup order.
std::span<const Command> table();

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
// Completion pairs (name, description): every "/" alias, then "/" + each skill,
// sorted by name and then description.
std::vector<std::pair<std::string, std::string>> entries(const std::vector<utils::startup_cache::Skill>& skills);
// One (names, description) pair per row for the help text.
std::vector<std::pair<std::string, std::string>> builtin();

}  // namespace qarv::commands::commands
