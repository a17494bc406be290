// The process entry: builds the one runtime, runs the start-up sequence on it
// and turns its outcome into the exit status. A fatal error ends as
// "Error: {message}" with status 1 (on standard error in headless mode, whose
// standard output carries only the result).

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include "entry/cli.hpp"
#include "common/clean.hpp"
#include "common/console.hpp"
#include "common/error.hpp"
#include "credentials/dotenv.hpp"
#include "credentials/mod.hpp"
#include "entry/headless/headless.hpp"
#include "entry/headless/headless_prompt.hpp"
#include "entry/interactive.hpp"
#include "observability/log.hpp"
#include "observability/logging.hpp"
#include "observability/sentry.hpp"
#include "entry/rollout.hpp"
#include "rt/fatal.hpp"
#include "startup/launch.hpp"
#include "mcp/mcp_command.hpp"
#include "startup/worktree/worktree_gate.hpp"
#include "update_prompt/update_flow.hpp"

namespace {

using namespace qarv;

// Set once the headless branch is taken: its errors go to standard error.
bool g_headless = false;

// The start-up sequence shared by every mode. Returns the exit status; a fatal
// error is thrown as qarv::Error.
asio::awaitable<int> run(std::vector<std::string> args) {
    rollout::install_panic_hint();
    startup::launch::StartupRecorder recorder;
    recorder.record("process_entry");

    auto outcome = cli::parse(cli::rewrite_update_argv(std::move(args)), process_env());
    if (auto* exit = std::get_if<cli::Exit>(&outcome)) {
        if (exit->stream == cli::Stream::Stdout) {
            console::write_all(stdout, exit->text);
        } else {
            // A usage error quotes the argument it could not take.
            console::write_all(stderr, console::outside_text(exit->text, console::is_terminal(stderr)));
        }
        co_return exit->status;
    }
    const cli::Cli& cli = std::get<cli::Cli>(outcome);

    std::error_code ec;
    std::optional<std::filesystem::path> start_dir = std::filesystem::current_path(ec);
    if (ec) start_dir.reset();
    cli::StartupResume resume = cli.startup_resume();
    std::filesystem::path workdir;
    try {
        workdir = cli.change_workdir();
    } catch (const Error& e) {
        console::write_all(stderr, console::outside_text(e.full() + "\n", console::is_terminal(stderr)));
        co_return 1;
    }
    std::string workdir_text = cli::workdir_to_string(workdir);
    auto launch = startup::launch::launch_from_env(start_dir ? start_dir->native() : workdir_text);
    recorder.record("cli_parsed");

    observability::logging::init_file_logging(observability::logging::log_file());
    // Installed before the terminal restore, so that the restore runs first and
    // the crash report is flushed on a screen that is already back to normal.
    observability::sentry::install_panic_hook();
    rt::fatal::install();
    credentials::dotenv::load_dotenv_values();
    launch.env_remove = credentials::dotenv::dotenv_set_keys();
    credentials::remember_environment_key();

    if (cli.command) {
        const auto& mcp = std::get<cli::CliCommand::Mcp>(cli.command->kind);
        co_return co_await mcp_command::run(mcp.action, launch);
    }
    if (cli.check_upgrade) {
        co_return co_await update_flow::run_check_upgrade();
    }

    auto piped = headless_prompt::read_stdin_prompt();
    if (!piped) {
        console::write_all(stderr, piped.error());
        co_return 1;
    }

    if (cli.is_headless()) {
        auto options = cli.headless_options(*piped);
        if (!options) {
            console::write_all(stderr, "Error: No prompt provided for programmatic mode\n");
            co_return 1;
        }
        g_headless = true;
        observability::sentry::init_sentry(false, true, {});
        if (auto refusal = observability::logging::file_refusal())
            console::write_all(stderr, clean::clean_message(*refusal) + "\n");
        worktree_gate::print_preparing(options->worktree ? &*options->worktree : nullptr);
        std::optional<int> signal;
        bool limit = false;
        std::string limit_text;
        try {
            signal = co_await headless::run(std::move(*options), workdir_text, launch);
        } catch (const headless::LimitError& e) {
            limit = true;
            limit_text = e.message();
        }
        if (limit) {
            console::write_all(stderr, console::outside_text(limit_text, console::is_terminal(stderr)) + "\n");
            co_return 1;
        }
        // An interrupted run is not a success: 128 + the signal, as a shell reports it.
        co_return signal ? 128 + *signal : 0;
    }
    interactive::Inputs inputs{&cli, std::move(resume), std::move(workdir_text), std::move(launch), std::move(*piped)};
    co_return co_await interactive::run(std::move(inputs), recorder);
}

asio::awaitable<int> entry(std::vector<std::string> args) {
    try {
        co_return co_await run(std::move(args));
    } catch (const Error& e) {
        // One failure, one record (and so one crash report): where it arose, or here.
        if (!e.recorded())
            observability::log(observability::Level::Error, "qarv_rs::main", "fatal error",
                               {{"err", e.full()}, {"qarv_boundary", "startup"}, {"fatal", true}});
        if (g_headless) {
            console::write_all(stderr, console::error_line(e.message(), console::is_terminal(stderr)));
        } else {
            console::print_error(e.message());
        }
        rollout::print_fallback_hint();
    }
    co_return 1;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything reads a credential into memory.
    (void)rt::fatal::disable_core_dumps();
    // A closed output pipe is reported as a write error, not a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    std::optional<asio::io_context> runtime;
    try {
        runtime.emplace(1);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
        return 101;
    }
    int status = 1;
    asio::co_spawn(*runtime, entry(std::vector<std::string>(argv, argv + argc)), [&](std::exception_ptr e, int s) {
        // Anything but qarv::Error that gets this far is a crash.
        if (e) observability::sentry::report_uncaught(e);
        status = e ? 1 : s;
        runtime->stop();
    });
    runtime->run();
    runtime.reset();
    observability::sentry::flush();
    return status;
}
