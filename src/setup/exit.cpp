/*
 * Builds and prints the messages that end or interrupt a setup run, and carries out the closing
 * steps around them. Text builders take the terminal flag and environment as arguments where
 * styling depends on them, so their output can be checked without a real terminal; the printing
 * functions supply the live values. Final messages restore the terminal before writing, while the
 * warning shown before the interface starts suspends a guard and resumes it afterwards. Text from
 * outside is cleaned once on its way to the screen, at a point that differs per message, so check
 * the caller before adding or removing a cleaning step.
 */
#include "setup/exit.hpp"

#include <cstdio>

#include "common/console.hpp"
#include "observability/log.hpp"
#include "observability/sentry.hpp"
#include "server/process.hpp"
#include "terminal/screen.hpp"
#include "terminal/terminal.hpp"
#include "utils/paths.hpp"

namespace qarv::setup::exit {
namespace {

constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kYellow = "\x1b[33m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kTarget = "qarv_rs::setup::exit";

bool stdout_is_terminal() { return console::is_terminal(stdout); }

// Styling of the complete and cancelled texts.
bool rule_a(bool is_terminal, const EnvLookup& env) { return console::colors_enabled(is_terminal, env); }
// Styling of the environment-variable error: TERM does not matter.
bool rule_b(bool is_terminal, const EnvLookup& env) { return is_terminal && !console::no_color(env); }

// Flushes at once, so the text does not sit in the stdio buffer while later steps wait or switch
// screens.
void write_out(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Restores the terminal, then writes the whole text at once.
void restore_and_write(const std::string& text) {
    // Must come before the write, or the text would land on the full screen and vanish when that
    // is left.
    terminal::restore_active();
    write_out(text);
}

}  // namespace

void exit_flushes(const HistoryFlush& history, const startup::launch::StartupRecorder& recorder) {
    // The history writer may be null, in which case only the other two flushes run.
    if (history) history->flush();
    recorder.flush();
    observability::sentry::flush();
}

std::string setup_complete_text(bool is_terminal, const EnvLookup& env) {
    // Here TERM counts as well as NO_COLOR; env_var_error_text uses the rule that ignores TERM.
    const bool styled = rule_a(is_terminal, env);
    std::string out = "\nSetup complete 🎉. Run ";
    if (styled) out += kGreen;
    out += "\"qarv\"";
    if (styled) out += kReset;
    out += " to start using the Zorvane Qarv CLI.\n";
    return out;
}

std::string setup_complete_message() { return setup_complete_text(stdout_is_terminal(), process_env()); }

std::optional<std::string> warnings_message(const std::vector<std::string>& warnings) {
    if (warnings.empty()) return std::nullopt;
    std::string out;
    // No separator is added, because the warning builders below begin and end with a line break.
    // Two of them joined therefore show one blank line between them; a new builder should do the
    // same.
    for (const auto& w : warnings) out += w;
    return out;
}

std::string setup_exit_message(const std::vector<std::string>& warnings) {
    // Warnings are cleaned here because their builders insert details as received. The
    // setup-complete text skips this step, since cleaning control characters would also strip its
    // own colour codes.
    if (auto text = warnings_message(warnings)) return console::outside_text(*text, stdout_is_terminal());
    return setup_complete_message();
}

std::string setup_cancelled_text(bool is_terminal, const EnvLookup& env) {
    const bool styled = rule_a(is_terminal, env);
    std::string out = "\n";
    if (styled) out += kYellow;
    out += "Setup cancelled. See you next time!";
    if (styled) out += kReset;
    out += "\n";
    return out;
}

std::string env_var_error_text(std::string_view detail, bool is_terminal, const EnvLookup& env) {
    const bool styled = rule_b(is_terminal, env);
    // Without styling the three codes are empty, so one chain of appends serves both cases and the
    // wording cannot drift apart.
    const std::string_view yellow = styled ? kYellow : "";
    const std::string_view dim = styled ? kDim : "";
    const std::string_view reset = styled ? kReset : "";
    std::string out = "\n";
    out.append(yellow)
        .append("Could not save the API key because this provider is configured with an invalid environment "
                "variable name: ")
        .append(console::outside_text(detail, is_terminal))
        .append(".")
        .append(reset)
        .append("\n")
        .append(dim)
        .append("The API key was not saved for this session. Update the provider's api_key_env_var setting in "
                "your config and try again.")
        .append(reset)
        .append("\n\n");
    return out;
}

// Inserts the reason as given, with no terminal flag to decide on cleaning, so the caller cleans
// it first. setup_failed_text works the same way.
std::string setup_unavailable_text(std::string_view reason) {
    std::string out = "\nSetup is unavailable: ";
    out.append(reason).append(".\nUpdate the Zorvane Qarv CLI and app-server, then run setup again.\n\n");
    return out;
}

std::string setup_failed_text(std::string_view reason) {
    std::string out = "\nSetup failed: ";
    out.append(reason).append(".\n");
    return out;
}

void print_setup_exit(std::string text) {
    // Adds a second line break to texts that already end in one, which leaves a blank line before
    // the shell prompt.
    text += "\n";
    restore_and_write(text);
}

void print_setup_cancelled() { restore_and_write(setup_cancelled_text(stdout_is_terminal(), process_env())); }

void print_env_var_error(std::string_view detail) {
    restore_and_write(env_var_error_text(detail, stdout_is_terminal(), process_env()));
}

void print_setup_unavailable(std::string_view reason) {
    // The text already ends in two line breaks, so it bypasses print_setup_exit, which would add a
    // third.
    restore_and_write(setup_unavailable_text(console::outside_text(reason, stdout_is_terminal())));
}

void print_setup_failed(std::string_view reason) {
    print_setup_exit(setup_failed_text(console::outside_text(reason, stdout_is_terminal())));
}

std::string save_warning_message(std::string_view detail, std::string_view location) {
    std::string out = "\nWarning: Could not save API key to .env file: ";
    out.append(detail)
        .append("\nThe API key is set for this session only. You may need to set it manually in ")
        .append(location)
        .append("\n");
    return out;
}

std::string save_warning_message(std::string_view detail) {
    auto home = utils::paths::qarv_home();
    // Without a known home there is no path to show, so a phrase takes its place in the sentence.
    if (!home) return save_warning_message(detail, "the .env file under your Qarv home");
    return save_warning_message(detail, (*home / ".env").string());
}

std::string provider_config_warning(std::string_view failures) {
    std::string out = "\nWarning: Could not save provider config: ";
    out.append(failures).append(
        "\nThe API key was saved, but the custom domain provider configuration was not persisted to config.toml. "
        "You may need to update your provider's browser_auth_base_url / browser_auth_api_base_url settings "
        "manually.\n");
    return out;
}

// Writes directly instead of through restore_and_write, because the caller's guard stays in use
// and has to be resumed.
std::error_code print_pre_tui_warning(const std::string& text, screen::Screen& screen,
                                      terminal::TerminalGuard& guard) {
    guard.suspend();
    write_out(console::outside_text(text, stdout_is_terminal()) + "\n");
    // If the full screen cannot be entered again, clearing is skipped; the warning has been
    // written by then.
    if (auto ec = guard.resume()) return ec;
    try {
        // Clearing follows the resume so that it acts on the full screen, not on the normal one
        // that holds the warning. Only std::system_error becomes a return code; other exceptions
        // pass through.
        screen.terminal().clear();
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

std::string status_display(const server::child::ExitStatus& status) {
    // Tests whether a code is present, not its value, so a successful exit gives "exit status: 0".
    // A signal is looked at only when there is no code.
    if (status.code) return "exit status: " + std::to_string(*status.code);
    if (status.signal) return "signal: " + std::to_string(*status.signal);
    return "exit status: unknown";
}

// The arguments are taken by value so that the coroutine owns them across the wait below.
asio::awaitable<void> finish_setup(server::child::ChildHandle child, std::shared_ptr<server::process::Client> client,
                                   std::vector<std::string> warnings) {
    // Printed before the wait, so the user sees the outcome without sitting through the child's
    // grace period.
    print_setup_exit(setup_exit_message(warnings));
    // Closing the input comes before the wait because end of input is the child's cue to leave by
    // itself. The client may be null.
    if (client) client->close_stdin();
    auto status = co_await server::child::ChildHandle::wait_with_grace(std::move(child));
    using observability::Level;
    // No status means the grace ran out and the child was killed. Either way the outcome is only
    // logged, not returned to the caller.
    if (status) {
        observability::log(Level::Debug, kTarget, "app-server reaped after setup: " + status_display(*status));
    } else {
        observability::log(Level::Debug, kTarget, "app-server SIGKILLed after setup grace");
    }
}

}  // namespace qarv::setup::exit
