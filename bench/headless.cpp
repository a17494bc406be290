// `qarv -p` against qarv-replay answering at once: process start to exit, the
// whole headless road (spawn, handshake, turn, history, stop). `qarv --version`
// gives the bare process start for comparison.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "process.hpp"

// The parent's environment, which run() copies so that the child inherits it along with the extra
// entries.
extern char** environ;

namespace {

// Returns the child's exit code, so an exit with 3 gives 3, or -1 if it could not be spawned or
// was ended by a signal. argv must hold at least the program, given as a path, since posix_spawn
// does not search PATH.
int run(std::vector<std::string> argv, const std::vector<std::string>& extra_env) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
    for (const auto& e : extra_env) env_text.push_back(e);
    // Pointers are taken only once env_text is complete: a later push_back could move the strings
    // and leave them dangling.
    std::vector<char*> env;
    for (auto& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number directly, and on failure there is no child to wait for.
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_HeadlessPrompt(benchmark::State& state) {
    auto root = std::filesystem::path(QARV_DATA_DIR).parent_path();
    // The pid keeps benchmark processes running at the same time out of each other's home;
    // iterations within one call share it.
    auto home = std::filesystem::temp_directory_path() / ("qarv-bench-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    std::vector<std::string> env = {
        "QARV_REPLAY_BIN=" + (qarv::bench::build_dir() / "qarv-replay").native(),
        "QARV_REPLAY_FIXTURE=" + (root / "tests/fixtures/replay/headless/answer.json").native(),
        "QARV_HOME=" + home.native()};
    for (auto _ : state) {
        if (run({(qarv::bench::build_dir() / "qarv").native(), "-p", "hi"}, env) != 0) state.SkipWithError("qarv -p failed");
    }
    std::filesystem::remove_all(home);
}
// The work happens in a child process, so wall time is the figure to read: the CPU column leaves
// the child out.
BENCHMARK(BM_HeadlessPrompt)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Goes through the same run(), so spawn and wait costs are in both figures and cancel out when
// compared.
void BM_ProcessStart(benchmark::State& state) {
    for (auto _ : state) run({(qarv::bench::build_dir() / "qarv").native(), "--version"}, {});
}
BENCHMARK(BM_ProcessStart)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
