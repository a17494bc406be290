/*
 * Works out a terminal name from environment variables, taking the first match. `TERM_PROGRAM` is
 * tried first, with the editors that report "vscode" told apart by further variables; then come
 * the variables particular to one terminal, and last "unknown". Lookups go through `EnvSource`, so
 * the same rules run on any environment, not just the process's own.
 */
#include "terminal/terminal_detect.hpp"

#include <utf8proc.h>

#include <array>
#include <cstdlib>
#include <utility>

namespace qarv::terminal_detect {
namespace {

// Changes ASCII letters only, whatever the locale; bytes of multi-byte UTF-8 characters stay as
// they are.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// An unset variable reads as an empty string, which matches none of the names compared.
std::string lowered(const EnvSource& env, std::string_view name) { return lower(env.get(name).value_or("")); }

bool valid_utf8(std::string_view s) {
    auto p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    auto n = static_cast<utf8proc_ssize_t>(s.size());
    while (n > 0) {
        utf8proc_int32_t cp = 0;
        auto len = utf8proc_iterate(p, n, &cp);
        // A negative length marks an invalid sequence; stopping at zero as well keeps the loop
        // from standing still.
        if (len <= 0) return false;
        p += len;
        n -= len;
    }
    return true;
}

}  // namespace

std::optional<std::string> Env::get(std::string_view name) const {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* v = std::getenv(std::string(name).c_str());
    if (!v || !valid_utf8(v)) return std::nullopt;
    return std::string(v);
}

std::optional<std::string> from_term_program(std::string_view p) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTable{{
        {"kitty", "kitty"},
        {"hyper", "hyper"},
        {"wezterm", "wezterm"},
        {"ghostty", "ghostty"},
        {"iterm.app", "iterm2"},
        {"alacritty", "alacritty"},
        {"apple_terminal", "apple_terminal"},
    }};
    // Matches whole names only, and the input must already be lower-cased: "iTerm.app" is found as
    // "iterm.app".
    for (auto [key, name] : kTable)
        if (p == key) return std::string(name);
    return std::nullopt;
}

std::optional<std::string> from_env_markers(const EnvSource& env) {
    // The order decides when several are set: with both WEZTERM_PANE and KITTY_WINDOW_ID present,
    // the answer is "wezterm".
    if (env.present("WEZTERM_PANE")) return "wezterm";
    if (env.present("GHOSTTY_RESOURCES_DIR")) return "ghostty";
    if (env.present("KITTY_WINDOW_ID")) return "kitty";
    if (env.present("ALACRITTY_SOCKET") || env.present("ALACRITTY_LOG")) return "alacritty";
    if (env.present("WT_SESSION") || env.present("WT_PROFILE_ID")) return "windows_terminal";
    if (lowered(env, "TERMINAL_EMULATOR").find("jetbrains") != std::string::npos) return "jetbrains";
    return std::nullopt;
}

std::string detect_from(const EnvSource& env) {
    const std::string p = lowered(env, "TERM_PROGRAM");
    // This branch always returns, so the terminal-specific variables are not consulted for
    // "vscode".
    if (p == "vscode") {
        for (std::string_view var :
             {"VSCODE_GIT_ASKPASS_NODE", "VSCODE_GIT_ASKPASS_MAIN", "VSCODE_IPC_HOOK_CLI", "VSCODE_NLS_CONFIG"})
            if (lowered(env, var).find("cursor") != std::string::npos) return "cursor";
        const std::string version = lowered(env, "TERM_PROGRAM_VERSION");
        constexpr std::string_view kInsider = "-insider";
        // Compares the end only: "1.90.0-insider" has 14 characters and the suffix 8, so the
        // comparison starts at 6. The size check keeps that start from wrapping below zero.
        if (version.size() >= kInsider.size() && version.compare(version.size() - kInsider.size(), kInsider.size(), kInsider) == 0)
            return "vscode_insiders";
        return "vscode";
    }
    if (auto name = from_term_program(p)) return *name;
    if (auto name = from_env_markers(env)) return *name;
    return "unknown";
}

std::string detect() { return detect_from(Env{}); }

}  // namespace qarv::terminal_detect
