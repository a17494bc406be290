#include "terminal/terminal_events.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/use_awaitable.hpp>
#include <functional>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace qarv::terminal_events {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    int read_end = -1, write_end = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) == 0) read_end = fds[0], write_end = fds[1];
    }
    ~Pipe() {
        if (write_end >= 0) ::close(write_end);
    }
    void write(std::string_view s) { ASSERT_EQ(::write(write_end, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
    void close_writer() {
        ::close(write_end);
        write_end = -1;
    }
};

// Receives until the channel ends or `stop_after` events came; then runs `after`.
asio::awaitable<void> receive(EventReceiver& rx, std::vector<std::string>& got, bool& ended,
                              std::size_t stop_after, std::function<void()> after) {
    while (got.size() < stop_after) {
        auto ev = co_await rx.recv();
        if (!ev) {
            ended = true;
            co_return;
        }
        got.push_back(tui::describe(*ev));
    }
    if (after) after();
    // The task ends: the channel reports its end.
    if (!(co_await rx.recv())) ended = true;
}

TEST(TerminalEvents, ForwardsDecodedFilteredEventsAndEnds) {
    enum class End { WriterClosed, ReceiverClosed, Cancelled };
    for (End end : {End::WriterClosed, End::ReceiverClosed, End::Cancelled}) {
        asio::io_context io;
        Pipe pipe;
        auto [tx, rx] = rt::channel<tui::Event>(kChannelCapacity);
        Reader reader = spawn(io.get_executor(), std::move(tx), Source{pipe.read_end, false});
        // A key, a late colour reply (swallowed), a paste, and a lone ESC that
        // only the quiet wait resolves.
        pipe.write("a\x1b]11;rgb:0000/0000/0000\x07\x1b[200~p\x1b[201~\x1b");
        std::vector<std::string> got;
        bool ended = false;
        std::function<void()> after;
        switch (end) {
            case End::WriterClosed: after = [&] { pipe.close_writer(); }; break;
            case End::ReceiverClosed: after = [&] { rx.close(); }; break;
            case End::Cancelled: after = [&] { reader.cancel(); }; break;
        }
        asio::co_spawn(io, receive(rx, got, ended, 3, after), asio::detached);
        io.run_for(20s);
        EXPECT_TRUE(io.stopped()) << "the task did not end";
        EXPECT_EQ(got, (std::vector<std::string>{"key a press", "paste \"p\"", "key Esc press"}));
        EXPECT_TRUE(ended);
    }
}

TEST(TerminalEvents, BackPressureLosesNothing) {
    asio::io_context io;
    Pipe pipe;
    auto [tx, rx] = rt::channel<tui::Event>(4);
    spawn(io.get_executor(), std::move(tx), Source{pipe.read_end, false});
    std::string typed;
    for (int i = 0; i < 600; ++i) typed += static_cast<char>('a' + i % 26);
    pipe.write(typed);
    pipe.close_writer();
    std::vector<std::string> got;
    bool ended = false;
    asio::co_spawn(io, receive(rx, got, ended, 100000, nullptr), asio::detached);
    io.run_for(20s);
    ASSERT_TRUE(ended);
    std::string received;
    for (const auto& g : got) received += g.substr(4, 1);
    EXPECT_EQ(received, typed);
}

// Runs what is due within `d` and says how many handlers ran: none means that
// nothing woke the task.
std::size_t handlers_run_for(asio::io_context& io, std::chrono::milliseconds d) {
    io.restart();
    return io.run_for(d);
}

// The filter's tick is armed only while the filter holds events: an idle
// terminal wakes nothing, a held Alt+] wakes the task until it is discarded
// (at the first tick 500 ms on), and then the task sleeps again.
TEST(TerminalEvents, FilterTickRunsOnlyWhileSomethingIsHeld) {
    asio::io_context io;
    Pipe pipe;
    auto [tx, rx] = rt::channel<tui::Event>(kChannelCapacity);
    Reader reader = spawn(io.get_executor(), std::move(tx), Source{pipe.read_end, false});
    handlers_run_for(io, 50ms);
    EXPECT_EQ(handlers_run_for(io, 350ms), 0u) << "an idle task woke";

    pipe.write("\x1b]");  // Alt+], held as the start of a colour reply
    std::size_t woken = 0;
    for (int i = 0; i < 100 && woken < 3; ++i) woken += handlers_run_for(io, 100ms);
    EXPECT_GE(woken, 3u) << "the tick did not run while Alt+] was held";
    // Discarded at the first tick at least 500 ms after it came: the task
    // sleeps again, and nothing reached the channel.
    for (int i = 0; i < 100 && handlers_run_for(io, 350ms) > 0; ++i) {
    }
    EXPECT_EQ(handlers_run_for(io, 350ms), 0u) << "the tick stayed armed with nothing held";
    EXPECT_FALSE(rx.try_recv().has_value()) << "the held Alt+] was forwarded";

    pipe.write("a");
    for (int i = 0; i < 100 && rx.size() == 0; ++i) handlers_run_for(io, 50ms);
    auto got = rx.try_recv();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(tui::describe(*got), "key a press");
    reader.cancel();
    io.restart();
    io.run_for(2s);
}

// The exit path waits for the task before a console prompt reads the terminal:
// once `stop` returns the task has dropped its sender and closed its
// descriptor, so bytes typed afterwards stay for the next reader.
TEST(TerminalEvents, StopReturnsOnceTheTaskHasEnded) {
    asio::io_context io;
    Pipe pipe;
    auto [tx, rx] = rt::channel<tui::Event>(kChannelCapacity);
    Reader reader = spawn(io.get_executor(), std::move(tx), Source{::dup(pipe.read_end), false});
    bool stopped = false, closed = false;
    std::string left;
    auto body = [&]() -> asio::awaitable<void> {
        co_await reader.stop();
        stopped = true;
        auto next = co_await rx.recv();
        closed = !next.has_value();
        pipe.write("y");
        char c = 0;
        if (::read(pipe.read_end, &c, 1) == 1) left.push_back(c);
        co_await reader.stop();  // again: returns at once
        co_await Reader().stop();  // no task at all
    };
    asio::co_spawn(io, body(), asio::detached);
    io.run_for(20s);
    EXPECT_TRUE(io.stopped());
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(closed) << "the task's sender is gone";
    EXPECT_EQ(left, "y") << "nothing typed after the stop was read by the task";
    ::close(pipe.read_end);
}

double cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Without a wake-up descriptor (the process is out of descriptors) the task
// still sleeps between its sources, and `cancel` still ends it.
TEST(TerminalEvents, SleepsAndStopsWithoutAWakeUpDescriptor) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        asio::io_context io;
        Pipe pipe;
        {
            // One task made and ended while descriptors are plentiful: the
            // sanitizers' type checks, which need descriptors of their own,
            // then know the task's types before the limit comes down.
            Pipe warm_pipe;
            auto [warm_tx, warm_rx] = rt::channel<tui::Event>(kChannelCapacity);
            Reader warm = spawn(io.get_executor(), std::move(warm_tx), Source{warm_pipe.read_end, false});
            warm.cancel();
            io.run_for(200ms);
            io.restart();
        }
        // No descriptor can be made from here on: the lowest free number is
        // the limit.
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlimit saved = limit;
        limit.rlim_cur = static_cast<rlim_t>(lowest_free);
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
        if (::eventfd(0, EFD_CLOEXEC) >= 0) ::_exit(11);

        auto [tx, rx] = rt::channel<tui::Event>(kChannelCapacity);
        Reader reader = spawn(io.get_executor(), std::move(tx), Source{pipe.read_end, false});
        // The task was made without its wake-up descriptor. The limit goes back
        // up so the sanitizers' runtime, which needs descriptors of its own,
        // keeps working while the task runs.
        if (::setrlimit(RLIMIT_NOFILE, &saved) != 0) ::_exit(10);
        const double before = cpu_seconds();
        io.run_for(300ms);
        const double used = cpu_seconds() - before;
        if (used >= 0.05) ::_exit(12);
        if (io.stopped()) ::_exit(13);  // the task ended by itself

        reader.cancel();
        io.run_for(5s);
        ::_exit(io.stopped() ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    // 10-11: the set-up failed; 12: the task spun; 13: it ended on its own;
    // 14: cancel did not end it.
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace qarv::terminal_events
