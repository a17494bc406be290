#include "entry/rollout.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace qarv::rollout {
namespace {

constexpr const char* kIssueTracker = "https://github.com/qarv/qarv/issues";
constexpr const char* kClassicValue = "classic";

std::terminate_handler g_hint_previous_terminate = nullptr;
std::string g_hint_line;  // prepared in advance: the crash path only writes it
struct sigaction g_hint_abort_before {};

void write_preview_hint() {
    ssize_t ignored = ::write(STDERR_FILENO, g_hint_line.data(), g_hint_line.size());
    (void)ignored;
}

// The previous handler's report ends in abort(): the hint follows it from
// there, then the abort goes on as it would have without us.
void hint_on_abort(int) {
    write_preview_hint();
    ::sigaction(SIGABRT, &g_hint_abort_before, nullptr);
    ::raise(SIGABRT);  // held until this handler returns, then taken as before
}

[[noreturn]] void previous_then_hint() {
    struct sigaction on_abort {};
    on_abort.sa_handler = &hint_on_abort;
    sigemptyset(&on_abort.sa_mask);
    ::sigaction(SIGABRT, &on_abort, &g_hint_abort_before);
    if (g_hint_previous_terminate) g_hint_previous_terminate();
    // A previous handler that returned (or none): the hint still comes last.
    ::sigaction(SIGABRT, &g_hint_abort_before, nullptr);
    write_preview_hint();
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
    g_hint_previous_terminate = std::get_terminate();
    std::set_terminate(previous_then_hint);
}

void print_fallback_hint() {
    if (!preview_enabled()) return;
    std::string line = preview_hint() + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qarv::rollout
