/*
 * Holds the built-in slash commands in one compile-time array and derives the completion list from
 * it. rows() gives a view of the array in its written order, while entries() builds a new sorted
 * list on each call from the array's names and the caller's skills. Both read the same array, so a
 * row added there reaches both.
 */
#include "commands/table/table.hpp"

#include <algorithm>

namespace qarv::commands::table {

namespace {

// Adjacent literals join with nothing between them, so the space ending the first piece keeps
// "<url>" and "[--transport" apart.
constexpr std::string_view kMcpDescription =
    "Display available MCP servers and connectors. Pass a name to list tools; subcommands: add <url> "
    "[--transport http|streamable-http], status, login <alias>, logout <alias>";
constexpr std::string_view kMcpHint = "[name] | add <url> | status | login <alias> | logout <alias>";

// Builds a row with one name. The four empty slots lie past the count of 1, so aliases() leaves
// them out.
constexpr Command row(std::string_view name, std::string_view description, std::string_view hint,
                      bool side_channel) {
    return Command{{name, {}, {}, {}, {}}, 1, description, hint, side_channel};
}

// The size and the alias counts are kept by hand. More than 29 rows fail to compile, while fewer
// leave zeroed rows at the end, with an empty name and no aliases.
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

}  // namespace

std::span<const Command> rows() { return kTable; }

std::vector<std::pair<std::string, std::string>> entries(const std::vector<utils::startup_cache::Skill>& skills) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& command : kTable) {
        // Names without a slash are left out: of the five for "/exit" only "/exit" becomes a pair,
        // while "/clear" and "/new" give two pairs with one description.
        for (auto alias : command.aliases())
            if (alias.starts_with('/')) out.emplace_back(std::string(alias), std::string(command.description));
    }
    // A skill named like a built-in command does not replace it; both pairs stay and sort by
    // description.
    for (const auto& [name, description] : skills) out.emplace_back("/" + name, description);
    // Pairs compare by byte value, so "/log" comes before "/log-level".
    std::stable_sort(out.begin(), out.end());
    return out;
}

}  // namespace qarv::commands::table
