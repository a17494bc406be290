/*
 * Answers questions about typed text by scanning the command table from the top on each call;
 * nothing is cached or changed. parse and argument_hint ignore ASCII case because they read what a
 * user types, while has_command and is_side_channel go through find_exact and need the exact
 * spelling, such as the name parse returns. The first matching row wins.
 */
#include "commands/commands.hpp"

#include <algorithm>

#include "commands/table/table.hpp"
#include "common/text.hpp"

namespace qarv::commands::commands {

namespace {

// Folds ASCII letters only; other bytes, such as those of UTF-8 sequences, must match exactly.
char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return fold(x) == fold(y);
           });
}

const table::Command* find_exact(std::string_view name) {
    for (const auto& command : table::rows()) {
        for (auto alias : command.aliases())
            if (alias == name) return &command;
    }
    return nullptr;
}

// The first piece of `line` between Unicode white space, and whether more follows.
std::optional<std::pair<std::string_view, bool>> first_word(std::string_view line) {
    line = text::trim_start(line);
    if (line.empty()) return std::nullopt;
    std::size_t end = 0;
    while (end < line.size() && text::leading_space_len(line.substr(end)) == 0) ++end;
    // Trailing white space is not more text: "help  " gives "help" and false, "help me" gives
    // "help" and true.
    const bool more = !text::trim(line.substr(end)).empty();
    return std::pair{line.substr(0, end), more};
}

}  // namespace

std::optional<std::string> parse(std::string_view line) {
    auto word = first_word(line);
    if (!word) return std::nullopt;
    auto [name, more] = *word;
    // Keeps ordinary prompts from running commands: "help me" stops here, "/help me" goes on.
    if (!name.starts_with('/') && more) return std::nullopt;
    // Answered ahead of the table, and only with the slash; a bare "clean" goes on to the rows.
    if (equals_folded(name, "/clean")) return std::string("/clear");
    for (const auto& command : table::rows()) {
        for (auto alias : command.aliases())
            if (equals_folded(alias, name)) return std::string(command.name());
    }
    return std::nullopt;
}

bool has_command(std::string_view name) { return find_exact(name) != nullptr; }

bool is_side_channel(std::string_view name) {
    const table::Command* command = find_exact(name);
    return command != nullptr && command->side_channel;
}

std::optional<std::string> argument_hint(std::optional<char> mode_prefix, std::string_view text) {
    if (!text.ends_with(' ')) return std::nullopt;
    // Drops exactly one space. "/clear " leaves "/clear", which can match; "/clear now " leaves
    // "/clear now", so the hint is gone once an argument is typed.
    std::string_view name = text.substr(0, text.size() - 1);
    // In prompt mode the text itself holds the slash, which is removed; in command mode the slash
    // is the mode character and the text starts with the name.
    if (!mode_prefix) {
        if (!name.starts_with('/') || text.size() <= 1) return std::nullopt;
        name.remove_prefix(1);
    } else if (*mode_prefix != '/') {
        return std::nullopt;
    }
    for (const auto& command : table::rows()) {
        for (auto alias : command.aliases()) {
            // Both sides are compared without the slash, and aliases that are bare words get no
            // hint.
            if (!alias.starts_with('/') || !equals_folded(alias.substr(1), name)) continue;
            if (command.hint.empty()) return std::nullopt;
            return std::string(command.hint);
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> builtin() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& command : table::rows()) {
        std::string names;
        for (auto alias : command.aliases()) {
            if (!names.empty()) names += ", ";
            names += "`";
            names += alias;
            names += "`";
        }
        out.emplace_back(std::move(names), std::string(command.description));
    }
    return out;
}

}  // namespace qarv::commands::commands
