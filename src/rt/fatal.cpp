#include "rt/fatal.hpp"

#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>

namespace qarv::rt::fatal {
namespace {

std::atomic<RestoreHook> g_hook{nullptr};
std::atomic<bool> g_restored{false};
std::terminate_handler g_previous_terminate = nullptr;

// The signals whose default action ends the process abnormally and that a
// program fault raises.
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGABRT, SIGILL};

// Room for the handler when the fault is a stack overflow.
alignas(16) char g_alt_stack[64 * 1024];

// Runs the hook at most once per process.
void restore_once() noexcept {
    if (g_restored.exchange(true)) return;
    if (RestoreHook hook = g_hook.load()) hook();
}

void on_fatal_signal(int sig) {
    restore_once();
    // Back to the default action and raise again: the process ends as it would
    // have without us (core dump, exit status by signal).
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

[[noreturn]] void on_terminate() {
    restore_once();
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

}  // namespace

bool disable_core_dumps() noexcept {
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) != 0) return false;
    limit.rlim_cur = 0;
    return ::setrlimit(RLIMIT_CORE, &limit) == 0;
}

void install() {
    static std::once_flag once;
    std::call_once(once, [] {
        stack_t ss{};
        ss.ss_sp = g_alt_stack;
        ss.ss_size = sizeof g_alt_stack;
        ss.ss_flags = 0;
        sigaltstack(&ss, nullptr);
        for (int sig : kSignals) {
            struct sigaction sa {};
            sa.sa_handler = &on_fatal_signal;
            sigemptyset(&sa.sa_mask);
            sa.sa_flags = SA_ONSTACK;
            sigaction(sig, &sa, nullptr);
        }
        g_previous_terminate = std::set_terminate(&on_terminate);
    });
}

void set_restore_hook(RestoreHook hook) noexcept {
    g_hook.store(hook);
    // A new hook (the terminal entered its modes again) may run once more.
    if (hook) g_restored.store(false);
}

}  // namespace qarv::rt::fatal
