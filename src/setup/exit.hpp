// How setup runs end outside the full screen: the texts printed on plain
// standard output, the warnings collected while a key is stored, and the
// flushes every way out of an interactive run performs exactly once.
//
//   exit::print_setup_cancelled();                      // restore, then the text
//   auto text = exit::setup_exit_message(warnings);     // warnings, or "Setup complete"
//   co_await exit::finish_setup(std::move(child), client, std::move(warnings));
//
// Styling (SGR green 32, yellow 33, dim 2, reset 0):
// - the complete and cancelled texts only on a terminal whose TERM is neither
//   "dumb" nor "unknown", with NO_COLOR unset, empty or not valid UTF-8;
// - the environment-variable error only on a terminal with NO_COLOR so read
//   (TERM is not consulted).
// Texts that quote the app-server (warnings, details, reasons) are cleaned of
// control characters when standard output is a terminal (console::outside_text).
// The `*_text` functions build the exact bytes for a given stream and
// environment; the `print_*` functions restore the terminal (the active
// guard is suspended), then write the whole text with one write.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <asio/awaitable.hpp>

#include "common/env.hpp"
#include "startup/launch.hpp"
#include "server/child.hpp"
#include "utils/history_persist.hpp"

namespace qarv::screen {
class Screen;
}
namespace qarv::terminal {
class TerminalGuard;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::setup::exit {

// The prompt history's writer, shared by every round of a run.
using HistoryFlush = std::shared_ptr<utils::history_persist::Persister>;

// Writes the pending prompt history, prints the timing report (when timings
// are on) and flushes crash reports.
void exit_flushes(const HistoryFlush& history, const startup::launch::StartupRecorder& recorder);

// "\nSetup complete 🎉. Run \"qarv\" to start using the Zorvane Qarv CLI.\n",
// the quoted command in green when styled.
std::string setup_complete_text(bool is_terminal, const EnvLookup& env);
std::string setup_complete_message();
// Nothing without warnings, else all of them back to back.
std::optional<std::string> warnings_message(const std::vector<std::string>& warnings);
// The warnings when there are any, else the setup-complete text.
std::string setup_exit_message(const std::vector<std::string>& warnings);

std::string setup_cancelled_text(bool is_terminal, const EnvLookup& env);
std::string env_var_error_text(std::string_view detail, bool is_terminal, const EnvLookup& env);
std::string setup_unavailable_text(std::string_view reason);
std::string setup_failed_text(std::string_view reason);

// `text` and a line break, after the restore.
void print_setup_exit(std::string text);
void print_setup_cancelled();
void print_env_var_error(std::string_view detail);
void print_setup_unavailable(std::string_view reason);
// "\nSetup failed: {reason}.\n" through print_setup_exit.
void print_setup_failed(std::string_view reason);

// Returned, not printed: saving the key to the .env file failed (`location`
// is the file's path, or a phrase when no home directory is known).
std::string save_warning_message(std::string_view detail);
std::string save_warning_message(std::string_view detail, std::string_view location);
// Returned, not printed: the custom-domain provider settings were not written.
std::string provider_config_warning(std::string_view failures);

// Leaves the full screen, prints `text` and a line break on the normal screen,
// re-enters the full screen and clears it; only the last two can fail.
std::error_code print_pre_tui_warning(const std::string& text, screen::Screen& screen,
                                      terminal::TerminalGuard& guard);

// "exit status: 0" or "signal: 9", as the reaping log lines show a status.
std::string status_display(const server::child::ExitStatus& status);

// Ends a completed `--setup` run: prints the exit message, closes the
// app-server's input and gives it its grace before it is killed.
asio::awaitable<void> finish_setup(server::child::ChildHandle child, std::shared_ptr<server::process::Client> client,
                                   std::vector<std::string> warnings);

}  // namespace qarv::setup::exit
