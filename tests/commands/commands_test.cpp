/*
 * Pins the rules of the slash-command table from both ends: what a typed line resolves to, and
 * what is shown to the user as hints and help. The tests are mostly tables of inputs run against
 * plain functions, with no application object and no state shared between them. Two lookups with
 * different rules are covered: parsing is lenient about case, blanks and retired spellings, while
 * the name queries want an exact match. A new row in the table changes the row count checked here
 * and the newline count of the help text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "commands/commands.hpp"
#include "commands/dispatch.hpp"
#include "commands/simple.hpp"
#include "commands/table/table.hpp"

namespace qarv::commands::commands {
namespace {

// Slash commands ignore case and may carry trailing text, but the bare words exit and quit count
// only when they are the whole line, so "exit now" stays ordinary input. The command word must
// match in full: "/clean" resolves to "/clear" and "/cleaner" to nothing.
TEST(CommandTable, ParseFindsTheCanonicalName) {
    struct Case {
        const char* line;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {"/help", "/help"},
        {"/HELP me please", "/help"},
        {"  /model  ", "/model"},
        {":QUIT", "/exit"},
        {":q", "/exit"},
        {"quit", "/exit"},
        {"exit", "/exit"},
        {"exit now", std::nullopt},
        {"quit this", std::nullopt},
        {"/clean", "/clear"},
        {"/CLEAN up", "/clear"},
        {"/cleaner", std::nullopt},
        {"/new task", "/clear"},
        {"/continue", "/resume"},
        {"/connectors", "/mcp"},
        {"/loop 5m check", "/loop"},
        {"/nosuch", std::nullopt},
        {"", std::nullopt},
        {" \t ", std::nullopt},
        {"help", std::nullopt},
        {"/help\u3000more", "/help"},  // ideographic space separates words
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(parse(c.line), c.name);
    }
}

// These lookups expect a name already in table form, so "/HELP" fails here although parse accepts
// it. "/clean" is likewise known to parse alone.
TEST(CommandTable, LookupsAreExact) {
    EXPECT_TRUE(has_command("/teleport"));
    EXPECT_TRUE(has_command(":quit"));
    EXPECT_FALSE(has_command("/HELP"));
    EXPECT_FALSE(has_command("/clean"));
    EXPECT_TRUE(is_side_channel("/help"));
    EXPECT_TRUE(is_side_channel("quit"));
    EXPECT_FALSE(is_side_channel("/model"));
    EXPECT_FALSE(is_side_channel("/nosuch"));
    EXPECT_EQ(table::rows().size(), 29u);
}

// A hint appears only while the text is the command plus exactly one space; a second space or a
// first argument removes it. With mode '/' the slash is absent from the text, so '/' with "rename
// " is looked up as "/rename". Mode '!' gets no hint.
TEST(CommandTable, ArgumentHint) {
    struct Case {
        std::optional<char> mode;
        const char* text;
        std::optional<std::string> hint;
    };
    const Case cases[] = {
        {std::nullopt, "/clear ", "[prompt]"},
        {std::nullopt, "/CLEAR ", "[prompt]"},
        {std::nullopt, "/new ", "[prompt]"},
        {std::nullopt, "/clear x ", std::nullopt},
        {std::nullopt, "/clear  ", std::nullopt},
        {std::nullopt, "/clear", std::nullopt},
        {std::nullopt, "/help ", std::nullopt},
        {std::nullopt, "/clean ", std::nullopt},
        {std::nullopt, "/ ", std::nullopt},
        {std::nullopt, "clear ", std::nullopt},
        {'/', "rename ", "<title>"},
        {'/', "stress ", "[entries]"},
        {'!', "clear ", std::nullopt},
        {std::nullopt, "/mcp ", "[name] | add <url> | status | login <alias> | logout <alias>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(argument_hint(c.mode, c.text), c.hint);
    }
}

TEST(CommandTable, CommandArgs) {
    struct Case {
        const char* line;
        const char* args;
    };
    // The first word is dropped and the remainder trimmed at both ends, with a tab accepted as
    // separator.
    const Case cases[] = {
        {"/retry   go on  ", "go on"},
        {"/retry", ""},
        {"/retry   ", ""},
        {"/new   fix the tests  ", "fix the tests"},
        {"/rename\tTitle", "Title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(dispatch::command_args(c.line), c.args);
    }
}

TEST(HelpText, ListsEveryRowSortedByAliases) {
    const std::string help = simple::help_text();
    EXPECT_TRUE(help.starts_with("### Keyboard Shortcuts\n\n- `Enter` Submit message\n"));
    const auto commands_at = help.find("### Commands\n\n");
    ASSERT_NE(commands_at, std::string::npos);
    // 14 is the length of the heading: 12 characters of "### Commands" plus two line feeds.
    const std::string rows = help.substr(commands_at + 14);
    EXPECT_TRUE(rows.starts_with("- `/clear`, `/new`: Start a new conversation."));
    EXPECT_NE(rows.find("- `/exit`, `:q`, `:quit`, `exit`, `quit`: Exit the application"), std::string::npos);
    EXPECT_LT(rows.find("- `/log-level`:"), rows.find("- `/log`:")) << "'-' sorts before the backquote";
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), 28) << "29 rows, no newline after the last";
    // "/clean" still parses but is left out of the help.
    EXPECT_EQ(rows.find("/clean"), std::string::npos);
    EXPECT_FALSE(help.ends_with("\n"));
}

}  // namespace
}  // namespace qarv::commands::commands
