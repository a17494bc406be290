// Running a short command to its end: the null device as standard input, both
// outputs captured, and the whole process group killed when the time limit
// passes or the awaiting task is dropped.
//
//   auto out = co_await child::run_tool(command, 5s);
//   if (!out) { out.error().failure == child::ToolFailure::TimedOut ... }
//   else if (out->status.success()) use(out->out);
#pragma once

#include <chrono>
#include <string>
#include <system_error>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "server/child.hpp"

namespace qarv::server::child {

struct ToolOutput {
    ExitStatus status;
    std::string out;  // standard output, as bytes
    std::string err;  // standard error, as bytes
};

enum class ToolFailure { NotStarted, TimedOut, NoStatus };

struct ToolError {
    ToolFailure failure;
    std::error_code error;  // why it did not start; empty otherwise
};

// Starts `command` with its standard input on the null device and its outputs
// piped (the modes given in `command` are replaced), reads both outputs to
// their end and waits for the exit, all within `timeout` counted from the
// start. Past it, or when the task is dropped, the group is killed.
asio::awaitable<tl::expected<ToolOutput, ToolError>> run_tool(Command command, std::chrono::milliseconds timeout);

// Reads a pipe to its end (or its first error); what was read is kept.
asio::awaitable<std::string> read_to_end(asio::posix::stream_descriptor& pipe);

}  // namespace qarv::server::child
