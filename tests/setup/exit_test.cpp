/*
 * Pins the exact wording and colouring of the messages that setup prints as it ends. The text
 * functions take the terminal flag and an environment lookup as arguments, so the styling table
 * runs without a real terminal or real variables. The remaining tests cover the unstyled messages,
 * the way collected warnings are joined and take the place of the completion text, and the display
 * of a child's exit status.
 */
#include "setup/exit.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/env.hpp"

namespace qarv::setup::exit {
namespace {

// One combination of inputs with the styling expected from each of the two rules; they differ only
// in whether TERM matters.
struct ExitTextCase {
    bool terminal;
    std::optional<std::string> no_color;
    std::string term;
    bool rule_a_styled;  // complete and cancelled
    bool rule_b_styled;  // env-var error
};

EnvLookup exit_env(const ExitTextCase& c) {
    std::map<std::string, std::string> vars{{"TERM", c.term}};
    // NO_COLOR is left out of the map when the case has none, which keeps "unset" apart from "set
    // but empty".
    if (c.no_color) vars["NO_COLOR"] = *c.no_color;
    return test::fake_env(vars);
}

// Neither byte can occur in valid UTF-8. The table expects such a NO_COLOR to be ignored, as if it
// were unset.
const std::string kInvalidUtf8 = "\xff\xfe";

TEST(SetupExitTexts, StylingByTerminalNoColorAndTerm) {
    // The full product of two terminal states, four NO_COLOR values and two TERM values, 16 rows.
    // Without a terminal nothing is styled, and a NO_COLOR of "1" turns both rules off.
    // `TERM=dumb` turns off only the first rule, so the env-var error stays coloured there.
    const std::vector<ExitTextCase> cases = {
        {true, std::nullopt, "xterm-256color", true, true},
        {true, "", "xterm-256color", true, true},
        {true, "1", "xterm-256color", false, false},
        {true, kInvalidUtf8, "xterm-256color", true, true},
        {true, std::nullopt, "dumb", false, true},
        {true, "", "dumb", false, true},
        {true, "1", "dumb", false, false},
        {true, kInvalidUtf8, "dumb", false, true},
        {false, std::nullopt, "xterm-256color", false, false},
        {false, "", "xterm-256color", false, false},
        {false, "1", "xterm-256color", false, false},
        {false, kInvalidUtf8, "xterm-256color", false, false},
        {false, std::nullopt, "dumb", false, false},
        {false, "", "dumb", false, false},
        {false, "1", "dumb", false, false},
        {false, kInvalidUtf8, "dumb", false, false},
    };
    const std::string plain_complete = "\nSetup complete 🎉. Run \"qarv\" to start using the Zorvane Qarv CLI.\n";
    const std::string styled_complete =
        "\nSetup complete 🎉. Run \x1b[32m\"qarv\"\x1b[0m to start using the Zorvane Qarv CLI.\n";
    const std::string plain_cancelled = "\nSetup cancelled. See you next time!\n";
    const std::string styled_cancelled = "\n\x1b[33mSetup cancelled. See you next time!\x1b[0m\n";
    const std::string sentence1 =
        "Could not save the API key because this provider is configured with an invalid environment variable "
        "name: BAD NAME.";
    const std::string sentence2 =
        "The API key was not saved for this session. Update the provider's api_key_env_var setting in your config "
        "and try again.";
    const std::string plain_env = "\n" + sentence1 + "\n" + sentence2 + "\n\n";
    // The two sentences are styled separately, yellow and dim, and each is reset before its
    // newline so that no style runs on into the next line.
    const std::string styled_env =
        "\n\x1b[33m" + sentence1 + "\x1b[0m\n\x1b[2m" + sentence2 + "\x1b[0m\n\n";

    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "terminal=" << c.terminal << " NO_COLOR="
                                        << (c.no_color ? "'" + *c.no_color + "'" : "unset") << " TERM=" << c.term);
        const EnvLookup env = exit_env(c);
        // The completion and cancellation texts share one flag because they follow the same rule.
        EXPECT_EQ(setup_complete_text(c.terminal, env), c.rule_a_styled ? styled_complete : plain_complete);
        EXPECT_EQ(setup_cancelled_text(c.terminal, env), c.rule_a_styled ? styled_cancelled : plain_cancelled);
        EXPECT_EQ(env_var_error_text("BAD NAME", c.terminal, env), c.rule_b_styled ? styled_env : plain_env);
    }
}

TEST(SetupExitTexts, UnstyledCatalogue) {
    // The reason is passed without a full stop, since the text adds its own; a reason that ended
    // in one would show two.
    EXPECT_EQ(setup_unavailable_text("this app-server does not support the setup methods"),
              "\nSetup is unavailable: this app-server does not support the setup methods.\n"
              "Update the Zorvane Qarv CLI and app-server, then run setup again.\n\n");
    EXPECT_EQ(setup_failed_text("boom"), "\nSetup failed: boom.\n");
    EXPECT_EQ(save_warning_message("disk full", "/home/u/.qarv/.env"),
              "\nWarning: Could not save API key to .env file: disk full\n"
              "The API key is set for this session only. You may need to set it manually in /home/u/.qarv/.env\n");
    // The failures arrive already joined by "; ", so this function sees a single string.
    EXPECT_EQ(provider_config_warning("a; b"),
              "\nWarning: Could not save provider config: a; b\n"
              "The API key was saved, but the custom domain provider configuration was not persisted to "
              "config.toml. You may need to update your provider's browser_auth_base_url / "
              "browser_auth_api_base_url settings manually.\n");
}

TEST(SetupExitTexts, WarningsReplaceTheCompleteText) {
    // No warnings gives `std::nullopt` and not an empty string, so a caller can tell that there is
    // nothing to replace the completion text with.
    EXPECT_EQ(warnings_message({}), std::nullopt);
    // The warnings are joined with nothing between them. Each brings its own leading and trailing
    // newline, and these make the empty line between A and B.
    EXPECT_EQ(warnings_message({"\nA\n", "\nB\n"}), "\nA\n\nB\n");
    EXPECT_EQ(setup_exit_message({"\nWarning: x\n"}), "\nWarning: x\n");
    // Without warnings it is the complete text (plain here: the test's stdout is no terminal or styled alike).
    EXPECT_NE(setup_exit_message({}).find("Setup complete"), std::string::npos);
}

// The first member is the exit code and the second the signal number; each case sets just one of
// them.
TEST(SetupExitTexts, StatusDisplay) {
    EXPECT_EQ(status_display({0, std::nullopt}), "exit status: 0");
    EXPECT_EQ(status_display({std::nullopt, 9}), "signal: 9");
}

}  // namespace
}  // namespace qarv::setup::exit
