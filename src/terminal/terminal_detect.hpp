// Which terminal emulator the user runs, from environment variables only; the
// name goes into the client information sent to the app-server.
//
//   std::string name = terminal_detect::detect();   // "kitty", "vscode", ..., "unknown"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qarv::terminal_detect {

// An environment to look variables up in.
class EnvSource {
public:
    virtual ~EnvSource() = default;
    // The variable's value, when set.
    virtual std::optional<std::string> get(std::string_view name) const = 0;
    // True when the variable is set to a non-empty value.
    virtual bool present(std::string_view name) const {
        auto v = get(name);
        return v && !v->empty();
    }
};

// The process environment; values that are not valid UTF-8 count as unset.
class Env final : public EnvSource {
public:
    std::optional<std::string> get(std::string_view name) const override;
};

// One of "vscode", "vscode_insiders", "cursor", "kitty", "hyper", "wezterm",
// "ghostty", "iterm2", "alacritty", "apple_terminal", "windows_terminal",
// "jetbrains", "unknown".
std::string detect_from(const EnvSource& env);
std::string detect();

// `TERM_PROGRAM`, lower-cased, to a name; none when it names no known terminal.
std::optional<std::string> from_term_program(std::string_view lowered);
// Terminal-specific variables, in a fixed order; none when nothing matches.
std::optional<std::string> from_env_markers(const EnvSource& env);

}  // namespace qarv::terminal_detect
