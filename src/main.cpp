// The process entry: parses the command line, applies --workdir and runs the
// start-up sequence; a fatal error ends as "Error: {message}" with status 1.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "cli.hpp"
#include "common/error.hpp"
#include "rollout.hpp"
#include "session_exit.hpp"
#include "startup/launch.hpp"

namespace {

using namespace qarv;

void write_to(std::FILE* stream, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

// The start-up sequence shared by every mode. Returns the exit status; a fatal
// error is thrown as qarv::Error.
int run(int argc, char** argv) {
    rollout::install_panic_hint();
    startup::launch::StartupRecorder recorder;
    recorder.record("process_entry");

    std::vector<std::string> args(argv, argv + argc);
    auto outcome = cli::parse(cli::rewrite_update_argv(std::move(args)), process_env());
    if (auto* exit = std::get_if<cli::Exit>(&outcome)) {
        write_to(exit->stream == cli::Stream::Stdout ? stdout : stderr, exit->text);
        return exit->status;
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
        write_to(stderr, e.full() + "\n");
        return 1;
    }
    std::string workdir_text = cli::workdir_to_string(workdir);
    auto launch = startup::launch::launch_from_env(start_dir ? start_dir->native() : workdir_text);
    recorder.record("cli_parsed");
    (void)resume;
    (void)launch;

    if (cli.command) {
        write_to(stderr, "qarv mcp: the mcp command is not available yet\n");
        return 1;
    }
    // The modes (update check, headless, interactive) join here.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const Error& e) {
        session_exit::print_error(e.message());
        rollout::print_fallback_hint();
        return 1;
    }
}
