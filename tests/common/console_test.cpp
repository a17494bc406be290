/*
 * Checks the styling of console output as a function of two inputs: whether the output is a
 * terminal, and the environment. The environment is a map handed in through fake_env(), so the
 * real variables play no part. Styling and cleaning are separate decisions, and the last test
 * shows that an unstyled terminal still gets cleaned text.
 */
#include "common/console.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/env.hpp"

namespace qarv::console {
namespace {

using Env = std::map<std::string, std::string>;

struct ErrorLineCase {
    const char* name;
    bool terminal;
    Env env;
    std::string bytes;
};

TEST(ConsoleStyle, ErrorLineBytes) {
    // An empty NO_COLOR counts as not set, and a missing TERM does not turn colour off. TERM is
    // compared without its outer blanks and without regard to case, so "  Dumb " means dumb.
    const ErrorLineCase cases[] = {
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
    // A value that is not valid UTF-8 is expected to count as not set.
    EXPECT_FALSE(no_color(test::fake_env({{"NO_COLOR", "\xff"}})));
}

// An error often quotes the app-server: on a terminal, styled or not, nothing
// in it may act on the terminal; redirected, its bytes are kept.
TEST(ConsoleStyle, ErrorLineCleansAMessageOnATerminalOnly) {
    // The literal is split where the next character is a hex digit, since "\x07d" would be read as
    // one longer escape.
    const std::string hostile = "slow \x1b]52;c;eA==\x07" "down\x1b[2J\r now\xc2\x9d" "0;t\xc2\x9c";
    const ErrorLineCase cases[] = {
        {"terminal", true, {{"TERM", "xterm"}}, "\x1b[31mError:\x1b[0m slow down now\n"},
        {"unstyled terminal", true, {{"TERM", "dumb"}}, "Error: slow down now\n"},
        {"NO_COLOR terminal", true, {{"NO_COLOR", "1"}}, "Error: slow down now\n"},
        {"redirected", false, {{"TERM", "xterm"}}, "Error: " + hostile + "\n"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        EXPECT_EQ(error_line(hostile, tc.terminal, test::fake_env(tc.env)), tc.bytes);
        // outside_text() has to give the same words as the error line, without prefix or newline,
        // and return redirected text unchanged.
        EXPECT_EQ(outside_text(hostile, tc.terminal), tc.terminal ? "slow down now" : hostile);
    }
}

}  // namespace
}  // namespace qarv::console
