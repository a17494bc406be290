// The interactive start-up on a pseudo-terminal: from the fork of `qarv` to
// the end of its first synchronized frame, with a warm start-up cache and an
// app-server that never answers "initialize" (so the frame is drawn from the
// cache alone). The terminal's background-colour query is answered at once, as
// a real terminal does.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "utils/startup_cache.hpp"

namespace {

namespace fs = std::filesystem;

fs::path build_dir() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path(); }

struct Setup {
    fs::path home;
    fs::path fixture;
    std::string command;
};

Setup prepare() {
    Setup s;
    s.home = fs::temp_directory_path() / ("qarv-bench-tui-" + std::to_string(::getpid()));
    fs::create_directories(s.home);
    s.fixture = s.home / "silent.json";
    std::ofstream(s.fixture) << R"({"replies":[{"method":"initialize","noReply":true}]})";
    ::setenv("QARV_HOME", s.home.c_str(), 1);
    (void)qarv::utils::startup_cache::StartupConfig::update_cache(qarv::utils::startup_cache::StartupConfig::defaults());
    s.command = (build_dir() / "qarv-replay").native() + " " + s.fixture.native();
    return s;
}

// Forks qarv on a fresh pty; returns the nanoseconds until the first frame ends.
double first_frame_ns(const Setup& s) {
    static const std::string kFrameEnd = "\x1b[?2026l";
    static const std::string kColourQuery = "\x1b]11;?";
    auto start = std::chrono::steady_clock::now();
    int master = -1;
    winsize ws{};
    ws.ws_col = 120;
    ws.ws_row = 40;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        ::setenv("QARV_APP_SERVER_CMD", s.command.c_str(), 1);
        ::setenv("ZORVANE_API_KEY", "bench", 1);
        ::setenv("TERM", "xterm-256color", 1);
        std::string qarv = (build_dir() / "qarv").native();
        ::execl(qarv.c_str(), qarv.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::string out;
    bool answered = false;
    double result = -1;
    while (result < 0) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (!answered && out.find(kColourQuery) != std::string::npos) {
            const char reply[] = "\x1b]11;rgb:0000/0000/0000\x1b\\";
            (void)!::write(master, reply, sizeof reply - 1);
            answered = true;
        }
        if (out.find(kFrameEnd) != std::string::npos) {
            result = static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        }
    }
    ::kill(pid, SIGTERM);
    // Drain until the program has restored the terminal and exited.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        char buf[4096];
        if (::read(master, buf, sizeof buf) <= 0) break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    return result;
}

void BM_FirstFrame(benchmark::State& state) {
    Setup s = prepare();
    for (auto _ : state) {
        double ns = first_frame_ns(s);
        if (ns < 0) {
            state.SkipWithError("no frame drawn");
            break;
        }
        state.SetIterationTime(ns / 1e9);
    }
    std::error_code ec;
    fs::remove_all(s.home, ec);
}
BENCHMARK(BM_FirstFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
