// The interactive mode of `qarv`: everything the full-screen session needs,
// built in a fixed order, then the event loop with the onboarding rounds
// around it.
//
// The first frame is drawn from the cached start-up configuration before the
// app-server child is even spawned; the handshake then runs in the background
// and reports through the start-up events channel. A worktree run instead
// prepares the worktree on the plain console first and hands everything it
// gathered to the screen.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "startup/resume_choice.hpp"
#include "server/process.hpp"
#include "startup/launch.hpp"

namespace qarv::cli {
struct Cli;
}  // namespace qarv::cli

namespace qarv::interactive {

// What the shared start-up sequence gathered before the mode was chosen.
struct Inputs {
    const cli::Cli* cli = nullptr;
    startup::StartupResume resume;
    std::string workdir_text;
    server::process::Launch launch;
    std::optional<std::string> piped;
};

// Runs the interactive session to its end and yields the process's exit
// status. A fatal error is thrown as qarv::Error (the process entry prints it).
asio::awaitable<int> run(Inputs inputs, startup::launch::StartupRecorder& recorder);

}  // namespace qarv::interactive
