#include "entry/rollout.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace qarv::rollout {
namespace {

constexpr const char* kIssueTracker = "https://github.com/qarv/qarv/issues";
constexpr const char* kClassicValue = "classic";

std::terminate_handler g_previous = nullptr;
std::string g_hint_line;  // prepared in advance: the crash path only writes it

void hint_then_previous() {
    ssize_t ignored = ::write(STDERR_FILENO, g_hint_line.data(), g_hint_line.size());
    (void)ignored;
    if (g_previous) g_previous();
    std::abort();
}

}  // namespace

bool preview_enabled(const EnvLookup& env) {
    auto value = env("QARV_TUI_ROLLOUT");
    return value && *value == "1";
}

std::string preview_hint() {
    return std::string("You are using the new Qarv TUI, currently in preview.") + " Please report this error at " +
           kIssueTracker + "." + " To switch back to the classic TUI, set QARV_CLI=" + kClassicValue + ".";
}

void install_panic_hint() {
    if (!preview_enabled()) return;
    g_hint_line = preview_hint() + "\n";
    g_previous = std::get_terminate();
    std::set_terminate(hint_then_previous);
}

void print_fallback_hint() {
    if (!preview_enabled()) return;
    std::string line = preview_hint() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qarv::rollout
