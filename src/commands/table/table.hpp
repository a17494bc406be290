// The built-in slash commands' table: each row's names, description, argument
// hint and whether it runs at once, in help and lookup order. The readers that
// interpret a typed line are in commands/commands.hpp; the composer's
// completion lists the pairs from here.
//
//   for (const auto& command : table::rows()) command.name();   // "/help", ...
//   table::entries(skills)              completion pairs, sorted by name
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "utils/startup_cache.hpp"

namespace qarv::commands::table {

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
std::span<const Command> rows();

// Completion pairs (name, description): every "/" alias, then "/" + each skill,
// sorted by name and then description.
std::vector<std::pair<std::string, std::string>> entries(const std::vector<utils::startup_cache::Skill>& skills);

}  // namespace qarv::commands::table
