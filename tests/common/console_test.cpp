#include "common/console.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/env.hpp"

namespace qarv::console {
namespace {

using Env = std::map<std::string, std::string>;

TEST(ConsoleStyle, ErrorLineBytes) {
    struct Case {
        const char* name;
        bool terminal;
        Env env;
        std::string bytes;
    } cases[] = {
        {"redirected, even with truecolor", false, {{"COLORTERM", "truecolor"}, {"TERM", "xterm"}}, "Error: boom\n"},
        {"terminal", true, {{"TERM", "xterm"}}, "\x1b[31mError:\x1b[0m boom\n"},
        {"terminal without TERM", true, {}, "\x1b[31mError:\x1b[0m boom\n"},
        {"empty NO_COLOR keeps colour", true, {{"NO_COLOR", ""}, {"TERM", "xterm"}}, "\x1b[31mError:\x1b[0m boom\n"},
        {"NO_COLOR set", true, {{"NO_COLOR", "1"}, {"TERM", "xterm"}}, "Error: boom\n"},
        {"dumb with blanks and capitals", true, {{"TERM", "  Dumb "}}, "Error: boom\n"},
        {"unknown terminal", true, {{"TERM", "unknown"}}, "Error: boom\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(error_line("boom", tc.terminal, test::fake_env(tc.env)), tc.bytes);
    }
}

TEST(ConsoleStyle, HighlightForms) {
    const std::string rich(kOrangeRich), basic(kOrangeBasic), bold(kBold);
    struct Case {
        bool enabled;
        Env env;
        std::optional<std::string> code;
    } cases[] = {
        {false, {{"TERM", "xterm-256color"}}, std::nullopt},
        {true, {{"TERM", "xterm"}}, basic},
        {true, {{"TERM", "xterm-256color"}}, rich},
        {true, {{"TERM", "screen-256color"}}, rich},
        {true, {{"TERM", "xterm-kitty"}}, rich},
        {true, {{"TERM", "kitty"}}, rich},
        {true, {{"TERM", "xterm-256colors"}}, basic},
        {true, {{"TERM", "xterm"}, {"COLORTERM", " TrueColor "}}, rich},
        {true, {{"TERM", "xterm"}, {"COLORTERM", "24bit"}}, rich},
        {true, {{"TERM", "dumb"}, {"COLORTERM", "truecolor"}}, std::nullopt},
        {true, {{"TERM", "xterm-256color"}, {"NO_COLOR", "yes"}}, bold},
    };
    for (const auto& tc : cases) {
        auto code = orange_span(tc.enabled, test::fake_env(tc.env));
        EXPECT_EQ(code ? std::optional<std::string>(std::string(*code)) : std::nullopt, tc.code);
    }
    EXPECT_TRUE(colors_enabled(true, test::fake_env({{"TERM", "xterm"}})));
    EXPECT_FALSE(colors_enabled(false, test::fake_env({{"TERM", "xterm"}})));
    EXPECT_FALSE(colors_enabled(true, test::fake_env({{"NO_COLOR", "1"}})));
    EXPECT_FALSE(no_color(test::fake_env({{"NO_COLOR", "\xff"}})));
}

}  // namespace
}  // namespace qarv::console
