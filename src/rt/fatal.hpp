// Last-resort terminal restore on fatal signals (SIGSEGV, SIGBUS, SIGFPE,
// SIGABRT) and std::terminate.
//
// The terminal layer registers a restore hook once it has changed the terminal's
// modes; the handler calls it and then re-raises the signal with its default
// action. The hook runs inside a signal handler: it must only make
// async-signal-safe calls (write(2), tcsetattr(3)) on data prepared in advance.
#pragma once

namespace qarv::rt::fatal {

using RestoreHook = void (*)() noexcept;

// Installs the fatal-signal handlers and the terminate handler. Idempotent.
void install();

// Sets the soft core-file size limit to 0, so that a crash never leaves the
// memory (and the credentials in it) in a core file in the working folder.
// The hard limit stays. Called first thing at start-up; false when refused.
bool disable_core_dumps() noexcept;

// Sets (or, with nullptr, clears) the hook. Safe to call at any time.
void set_restore_hook(RestoreHook hook) noexcept;

}  // namespace qarv::rt::fatal
