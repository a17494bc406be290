// The interactive start-up on a pseudo-terminal: from the fork of `qarv` to
// the end of its first synchronized frame, with a warm start-up cache and an
// app-server that never answers "initialize" (so the frame is drawn from the
// cache alone). Three terminals: one that answers the background-colour query
// at once, one that never answers, and one that answers after 30 ms. The
// counter `entry_ms` is the start-up recorder's process entry to first frame.
// Without a key (and with the keyring switched off) the first frame is the
// set-up wizard's, drawn while the app-server holds its answer to
// "initialize" back for 3 s; `entry_ms` is then the recorder's entry to the
// wizard's first frame, an instant qarv writes to the QARV_STARTUP_INSTANTS
// file rather than to its report.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "utils/startup_cache.hpp"
#include "process.hpp"

namespace {

namespace fs = std::filesystem;

struct Setup {
    fs::path home;
    std::string command;        // "initialize" never answered
    std::string slow_command;   // "initialize" answered after 3 s
};

Setup prepare() {
    Setup s;
    s.home = fs::temp_directory_path() / ("qarv-bench-tui-" + std::to_string(::getpid()));
    fs::create_directories(s.home);
    const auto silent = s.home / "silent.json";
    std::ofstream(silent) << R"({"replies":[{"method":"initialize","noReply":true}]})";
    const auto slow = s.home / "slow.json";
    std::ofstream(slow) << R"({"replies":[{"method":"initialize","delayMs":3000,)"
                            R"("result":{"serverInfo":{"name":"qarv-replay","version":"2.26.0"},"capabilities":{}}}]})";
    ::setenv("QARV_HOME", s.home.c_str(), 1);
    (void)qarv::utils::startup_cache::StartupConfig::update_cache(qarv::utils::startup_cache::StartupConfig::defaults());
    const auto replay = (qarv::bench::build_dir() / "qarv-replay").native();
    s.command = replay + " " + silent.native();
    s.slow_command = replay + " " + slow.native();
    return s;
}

enum class Answer { Quick, Silent, Slow };

struct Run {
    double fork_ns = -1;   // fork to the end of the first frame
    double entry_ms = -1;  // process entry to first frame, from the start-up recorder
};

// The recorder's "<stage>=Nms" in what qarv printed, or -1.
double recorded(const std::string& out, const std::string& stage) {
    const std::string kStage = "qarv-startup " + stage + "=";
    auto at = out.find(kStage);
    if (at == std::string::npos) return -1;
    return std::atof(out.c_str() + at + kStage.size());
}

// Forks qarv on a fresh pty and plays the terminal; without `key`, qarv has no
// API key and meets the set-up wizard.
Run first_frame(const Setup& s, Answer answer, bool key = true) {
    static const std::string kFrameEnd = "\x1b[?2026l";
    static const std::string kColourQuery = "\x1b]11;?";
    std::error_code gone;
    fs::remove(s.home / "instants", gone);  // a run that writes none reads none
    auto start = std::chrono::steady_clock::now();
    int master = -1;
    winsize ws{};
    ws.ws_col = 120;
    ws.ws_row = 40;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (key) {
            ::setenv("QARV_APP_SERVER_CMD", s.command.c_str(), 1);
            ::setenv("ZORVANE_API_KEY", "bench", 1);
        } else {
            ::setenv("QARV_APP_SERVER_CMD", s.slow_command.c_str(), 1);
            ::unsetenv("ZORVANE_API_KEY");
            ::setenv("QARV_TEST_DISABLE_KEYRING", "1", 1);
        }
        ::setenv("TERM", "xterm-256color", 1);
        ::setenv("QARV_STARTUP_TIMINGS", "1", 1);
        ::setenv("QARV_STARTUP_INSTANTS", (s.home / "instants").c_str(), 1);
        ::unsetenv("TMUX");
        ::unsetenv("STY");
        ::unsetenv("ZELLIJ");
        std::string qarv = (qarv::bench::build_dir() / "qarv").native();
        ::execl(qarv.c_str(), qarv.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    using Clock = std::chrono::steady_clock;
    std::string out;
    std::optional<Clock::time_point> asked;
    bool answered = answer == Answer::Silent;
    Run run;
    auto reply = [&] {
        const char text[] = "\x1b]11;rgb:0000/0000/0000\x1b\\";
        (void)!::write(master, text, sizeof text - 1);
        answered = true;
    };
    while (run.fork_ns < 0) {
        int wait_ms = 5000;
        if (asked && !answered) {
            auto due = *asked + std::chrono::milliseconds(30);
            wait_ms = static_cast<int>(
                std::max<long long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
        }
        pollfd p{master, POLLIN, 0};
        int ready = ::poll(&p, 1, wait_ms);
        if (ready < 0) break;
        if (ready == 0) {
            if (asked && !answered) {
                reply();
                continue;
            }
            break;
        }
        char buf[4096];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
        if (!asked && out.find(kColourQuery) != std::string::npos) {
            asked = Clock::now();
            if (answer == Answer::Quick) reply();
        }
        if (out.find(kFrameEnd) != std::string::npos) {
            run.fork_ns = static_cast<double>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
        }
    }
    ::kill(pid, SIGTERM);
    // Drain until the program has restored the terminal and exited.
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 5000) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    if (key) {
        run.entry_ms = recorded(out, "first_draw");
    } else {
        std::ifstream in(s.home / "instants");
        run.entry_ms = recorded(std::string(std::istreambuf_iterator<char>(in), {}), "wizard_first_draw");
    }
    return run;
}

// Times `iterations` of first_frame into `state`.
void time_first_frames(benchmark::State& state, Answer answer, bool key) {
    Setup s = prepare();
    double entry_total = 0;
    int runs = 0;
    for (auto _ : state) {
        Run run = first_frame(s, answer, key);
        if (run.fork_ns < 0) {
            state.SkipWithError("no frame drawn");
            break;
        }
        state.SetIterationTime(run.fork_ns / 1e9);
        if (run.entry_ms >= 0) {
            entry_total += run.entry_ms;
            ++runs;
        }
    }
    if (runs > 0) state.counters["entry_ms"] = entry_total / runs;
    std::error_code ec;
    fs::remove_all(s.home, ec);
}

// Arg: 0 a terminal that answers at once, 1 one that never answers, 2 one
// that answers after 30 ms.
void BM_FirstFrame(benchmark::State& state) { time_first_frames(state, static_cast<Answer>(state.range(0)), true); }
BENCHMARK(BM_FirstFrame)
    ->ArgName("terminal")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// No key: the wizard's first frame, the terminal answering at once.
void BM_FirstFrameNoKey(benchmark::State& state) { time_first_frames(state, Answer::Quick, false); }
BENCHMARK(BM_FirstFrameNoKey)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
