/*
 * Runs one child process to completion and gathers what it wrote. run_tool sets the stdio modes,
 * spawns the child, takes both pipe ends and awaits collect under a deadline; collect drains the
 * pipes through read_to_end and only then waits for the exit. The handle and pipes live in
 * run_tool's frame, and collect borrows them by reference.
 */
#include "server/child_tool.hpp"

#include <array>
#include <optional>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <tuple>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include "rt/race.hpp"

namespace qarv::server::child {

asio::awaitable<std::string> read_to_end(asio::posix::stream_descriptor& pipe) {
    std::string bytes;
    std::array<char, 8192> buffer{};
    for (;;) {
        // as_tuple hands the error back as a value instead of throwing, so the loop can append
        // first and test afterwards.
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buffer), asio::experimental::as_tuple(asio::use_awaitable));
        bytes.append(buffer.data(), n);
        if (ec) break;  // the end of the stream, or an error: keep what came
    }
    co_return bytes;
}

namespace {

struct Collected {
    std::string out;
    std::string err;
    std::optional<ExitStatus> status;
};

asio::awaitable<Collected> collect(ChildHandle& child, asio::posix::stream_descriptor& out,
                                   asio::posix::stream_descriptor& err) {
    using namespace asio::experimental::awaitable_operators;
    Collected c;
    // Both pipes are read at once: a child blocked on a full stderr pipe would not close stdout,
    // so reading them in turn could stall until the deadline.
    std::tie(c.out, c.err) = co_await (read_to_end(out) && read_to_end(err));
    c.status = co_await child.wait_exit();
    co_return c;
}

}  // namespace

asio::awaitable<tl::expected<ToolOutput, ToolError>> run_tool(Command command, std::chrono::milliseconds timeout) {
    // Taken before the spawn, so starting the child counts against the limit.
    const auto deadline = rt::Clock::now() + timeout;
    command.stdin_mode = Stdio::Null;
    command.stdout_mode = Stdio::Piped;
    command.stderr_mode = Stdio::Piped;
    auto ex = co_await asio::this_coro::executor;
    auto child = ChildHandle::spawn(ex, command);
    if (!child) co_return tl::unexpected(ToolError{ToolFailure::NotStarted, child.error()});
    auto out = child->take_stdout();
    auto err = child->take_stderr();
    auto done = co_await rt::timeout_at(deadline, collect(*child, *out, *err));
    if (!done) co_return tl::unexpected(ToolError{ToolFailure::TimedOut, {}});  // the drop kills the group
    if (!done->status) co_return tl::unexpected(ToolError{ToolFailure::NoStatus, {}});
    co_return ToolOutput{*done->status, std::move(done->out), std::move(done->err)};
}

}  // namespace qarv::server::child
