/*
 * Sorts composer text into prompt, shell, command, skill or teleport input, using its first
 * character, the known skills and a command table supplied by the caller. The tests build a small
 * table of their own, so the outcome does not depend on the real commands, and also check the
 * prefix and marker of each mode.
 */
#include "composer/input_modes.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qarv::input_modes {
namespace {

using namespace input_class;

CommandTable table(bool teleport) {
    CommandTable t;
    t.has_command = [teleport](std::string_view alias) { return teleport && alias == "/teleport"; };
    t.parse = [](std::string_view text) -> std::optional<std::string> {
        for (std::string_view name : {"/help", "/loop", "/teleport"}) {
            // The name has to end at a space or at the end of the text: "/help me" gives "/help",
            // but "/helpme" gives nothing.
            if (text.starts_with(name) && (text.size() == name.size() || text[name.size()] == ' '))
                return std::string(name);
        }
        return std::nullopt;
    };
    return t;
}

TEST(InputModes, Classify) {
    const std::vector<std::string> skills = {"Review", "deploy"};
    struct Case {
        std::string text;
        bool teleport;
        InputClass want;
    };
    // Teleport trims its text, while a prompt keeps it as typed. "/loop" stays a prompt although
    // the table parses it. Skills match in upper or lower case but report the listed spelling, so
    // "/DEPLOY" gives "deploy".
    const std::vector<Case> cases = {
        {"&  move it over  ", true, Teleport{"move it over"}},
        {"&  move it over  ", false, Prompt{"&  move it over  "}},
        {"!", true, EmptyShell{}},
        {"! ls -l", true, Shell{" ls -l"}},
        {"!!", true, Shell{"!"}},
        {"/help", true, Command{"/help"}},
        {"/help me", false, Command{"/help"}},
        {"/loop", true, Prompt{"/loop"}},
        {"/loop 5m check", true, Prompt{"/loop 5m check"}},
        {"/review this file", true, Skill{"/review this file", "Review"}},
        {"/DEPLOY", true, Skill{"/DEPLOY", "deploy"}},
        {"/reviews this", true, Prompt{"/reviews this"}},
        {"/nothing here", true, Prompt{"/nothing here"}},
        {"", true, Prompt{""}},
        {"plain words", true, Prompt{"plain words"}},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.text, skills, table(c.teleport)), c.want) << c.text;
}

TEST(InputModes, PrefixAndMarker) {
    EXPECT_EQ(prefix(InputMode::Shell), '!');
    EXPECT_EQ(prefix(InputMode::Command), '/');
    EXPECT_EQ(prefix(InputMode::Teleport), '&');
    EXPECT_EQ(prefix(InputMode::Prompt), std::nullopt);
    EXPECT_EQ(marker(InputMode::Shell), "! ");
    EXPECT_EQ(marker(InputMode::Command), "/ ");
    EXPECT_EQ(marker(InputMode::Teleport), "& ");
    EXPECT_EQ(marker(InputMode::Prompt), "> ");
}

}  // namespace
}  // namespace qarv::input_modes
