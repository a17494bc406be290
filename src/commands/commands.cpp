#include "commands/commands.hpp"

#include <algorithm>

#include "common/text.hpp"

namespace qarv::commands::commands {

namespace {

constexpr std::string_view kMcpDescription =
    "Display available MCP servers and connectors. Pass a name to list tools; subcommands: add <url> "
    "[--transport http|streamable-http], status, login <alias>, logout <alias>";
constexpr std::string_view kMcpHint = "[name] | add <url> | status | login <alias> | logout <alias>";

constexpr Command row(std::string_view name, std::string_view description, std::string_view hint,
                      bool side_channel) {
    return Command{{name, {}, {}, {}, {}}, 1, description, hint, side_channel};
}

constexpr std::array<Command, 29> kTable = {{
    row("/help", "Show help message", "", true),
    row("/config", "Edit config settings", "", false),
    row("/model", "Select active model", "", false),
    row("/thinking", "Select thinking level", "", false),
    row("/reload", "Reload configuration, agent instructions, and skills from disk", "", false),
    Command{{"/clear", "/new", {}, {}, {}}, 2, "Start a new conversation. Optionally pass a prompt to seed it.",
            "[prompt]", false},
    row("/copy", "Copy the last agent message to the clipboard", "", true),
    row("/log", "Show path to current interaction log file", "", true),
    row("/log-level", "Change the log level for this session or persist it to config.toml.", "", false),
    row("/debug", "Toggle debug console", "", true),
    row("/stress", "Repeat renderable history entries to load-test rendering. Optional arg: entries (default 100).",
        "[entries]", true),
    row("/compact",
        "Compact conversation history by summarizing. Optionally pass instructions to guide the summary",
        "[instructions]", false),
    Command{{"/exit", ":q", ":quit", "exit", "quit"}, 5, "Exit the application", "", true},
    row("/status", "Display agent statistics and model and provider details", "", true),
    row("/whoami", "Display the Zorvane signed-in user, workspace, and plan", "", true),
    row("/proxy-setup", "Configure proxy and SSL certificate settings", "", false),
    Command{{"/resume", "/continue", {}, {}, {}}, 2, "Browse, resume, or delete saved sessions", "", false},
    row("/rename", "Rename the current session", "<title>", true),
    Command{{"/mcp", "/connectors", {}, {}, {}}, 2, kMcpDescription, kMcpHint, false},
    row("/voice", "Configure voice settings", "", false),
    row("/dorsquinstall", "Install the Lean 4 agent (dorsquin)", "", false),
    row("/undorsquinstall", "Uninstall the Lean 4 agent", "", false),
    row("/rewind", "Rewind to a previous message (or press Esc twice)", "", false),
    row("/retry", "Continue an interrupted model response; optionally pass additional instructions",
        "[instructions]", false),
    row("/loop", "Schedule a recurring prompt: /loop [schedule] [prompt]", "[schedule] [prompt]", false),
    row("/data-retention", "Show data retention information", "", true),
    row("/theme", "Select theme", "", false),
    row("/teleport", "Teleport session to Qarv Code Web", "", false),
    row("/remote-project", "Select the Qarv Code Web project for this repository", "", false),
}};

char fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_folded(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return fold(x) == fold(y);
           });
}

const Command* find_exact(std::string_view name) {
    for (const auto& command : kTable) {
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
    const bool more = !text::trim(line.substr(end)).empty();
    return std::pair{line.substr(0, end), more};
}

}  // namespace

std::span<const Command> table() { return kTable; }

std::optional<std::string> parse(std::string_view line) {
    auto word = first_word(line);
    if (!word) return std::nullopt;
    auto [name, more] = *word;
    if (!name.starts_with('/') && more) return std::nullopt;
    if (equals_folded(name, "/clean")) return std::string("/clear");
    for (const auto& command : kTable) {
        for (auto alias : command.aliases())
            if (equals_folded(alias, name)) return std::string(command.name());
    }
    return std::nullopt;
}

bool has_command(std::string_view name) { return find_exact(name) != nullptr; }

bool is_side_channel(std::string_view name) {
    const Command* command = find_exact(name);
    return command != nullptr && command->side_channel;
}

std::optional<std::string> argument_hint(std::optional<char> mode_prefix, std::string_view text) {
    if (!text.ends_with(' ')) return std::nullopt;
    std::string_view name = text.substr(0, text.size() - 1);
    if (!mode_prefix) {
        if (!name.starts_with('/') || text.size() <= 1) return std::nullopt;
        name.remove_prefix(1);
    } else if (*mode_prefix != '/') {
        return std::nullopt;
    }
    for (const auto& command : kTable) {
        for (auto alias : command.aliases()) {
            if (!alias.starts_with('/') || !equals_folded(alias.substr(1), name)) continue;
            if (command.hint.empty()) return std::nullopt;
            return std::string(command.hint);
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> entries(const std::vector<utils::startup_cache::Skill>& skills) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& command : kTable) {
        for (auto alias : command.aliases())
            if (alias.starts_with('/')) out.emplace_back(std::string(alias), std::string(command.description));
    }
    for (const auto& [name, description] : skills) out.emplace_back("/" + name, description);
    std::stable_sort(out.begin(), out.end());
    return out;
}

std::vector<std::pair<std::string, std::string>> builtin() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& command : kTable) {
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
