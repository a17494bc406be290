/*
 * Checks how the terminal's name is worked out from environment variables. The table test hands
 * detect_from a fake source, so the variables of the terminal running the tests have no influence.
 * The last test uses the real process environment to check how unreadable and empty values are
 * reported.
 */
#include "terminal/terminal_detect.hpp"

#include <gtest/gtest.h>

#include <map>

namespace qarv::terminal_detect {
namespace {

class FakeEnv final : public EnvSource {
public:
    explicit FakeEnv(std::map<std::string, std::string, std::less<>> vars) : vars_(std::move(vars)) {}
    // A variable set to "" comes back as an empty string, not as nullopt, so the detector itself
    // has to treat the two alike. The transparent std::less<> lets find take the string_view
    // without building a string.
    std::optional<std::string> get(std::string_view name) const override {
        auto it = vars_.find(name);
        if (it == vars_.end()) return std::nullopt;
        return it->second;
    }

private:
    std::map<std::string, std::string, std::less<>> vars_;
};

TEST(TerminalDetect, FromEnvironment) {
    struct Case {
        std::map<std::string, std::string, std::less<>> env;
        const char* expected;
    };
    // Rows with two variables fix the precedence. An unrecognised TERM_PROGRAM such as tmux falls
    // through to the other variables, where WEZTERM_PANE and GHOSTTY_RESOURCES_DIR win over
    // KITTY_WINDOW_ID. An empty WEZTERM_PANE counts as unset. Cursor is recognised by its name, in
    // any case, inside the VSCODE_ variables.
    const Case cases[] = {
        {{}, "unknown"},
        {{{"TERM_PROGRAM", "vscode"}}, "vscode"},
        {{{"TERM_PROGRAM", "vscode"}, {"VSCODE_IPC_HOOK_CLI", "/tmp/CuRsOr-ipc.sock"}}, "cursor"},
        {{{"TERM_PROGRAM", "vscode"}, {"VSCODE_NLS_CONFIG", "{\"cursor\":1}"}}, "cursor"},
        {{{"TERM_PROGRAM", "vscode"}, {"TERM_PROGRAM_VERSION", "1.90.0-Insider"}}, "vscode_insiders"},
        {{{"TERM_PROGRAM", "vscode"}, {"TERM_PROGRAM_VERSION", "1.90.0-insiders"}}, "vscode"},
        {{{"TERM_PROGRAM", "iTerm.app"}}, "iterm2"},
        {{{"TERM_PROGRAM", "WezTerm"}}, "wezterm"},
        {{{"TERM_PROGRAM", "kitty"}}, "kitty"},
        {{{"TERM_PROGRAM", "Hyper"}}, "hyper"},
        {{{"TERM_PROGRAM", "ghostty"}}, "ghostty"},
        {{{"TERM_PROGRAM", "alacritty"}}, "alacritty"},
        {{{"TERM_PROGRAM", "Apple_Terminal"}}, "apple_terminal"},
        {{{"TERM_PROGRAM", "tmux"}, {"KITTY_WINDOW_ID", "3"}}, "kitty"},
        {{{"WEZTERM_PANE", ""}}, "unknown"},
        {{{"WEZTERM_PANE", "1"}, {"KITTY_WINDOW_ID", "3"}}, "wezterm"},
        {{{"GHOSTTY_RESOURCES_DIR", "/usr/share/ghostty"}, {"KITTY_WINDOW_ID", "3"}}, "ghostty"},
        {{{"ALACRITTY_LOG", "/tmp/a.log"}}, "alacritty"},
        {{{"ALACRITTY_SOCKET", "/tmp/a.sock"}}, "alacritty"},
        {{{"WT_PROFILE_ID", "{x}"}}, "windows_terminal"},
        {{{"WT_SESSION", "abc"}}, "windows_terminal"},
        {{{"TERMINAL_EMULATOR", "JetBrains-JediTerm"}}, "jetbrains"},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& [k, v] : c.env) label += k + "=" + v + " ";
        EXPECT_EQ(detect_from(FakeEnv(c.env)), c.expected) << label;
    }
}

TEST(TerminalDetect, ProcessEnvironmentSkipsInvalidUtf8) {
    ::setenv("QARV_TEST_DETECT_VAR", "\xff\xfe", 1);
    EXPECT_FALSE(Env{}.get("QARV_TEST_DETECT_VAR").has_value());
    ::setenv("QARV_TEST_DETECT_VAR", "", 1);
    // get and present differ on an empty value: get returns it, present says no.
    EXPECT_EQ(Env{}.get("QARV_TEST_DETECT_VAR"), std::optional<std::string>(""));
    EXPECT_FALSE(Env{}.present("QARV_TEST_DETECT_VAR"));
    ::unsetenv("QARV_TEST_DETECT_VAR");
}

}  // namespace
}  // namespace qarv::terminal_detect
