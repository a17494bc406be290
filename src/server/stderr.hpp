// The app-server's standard error, drained into the log: one WARN record with
// target "app_server" per non-blank line. Lines are cut at 4096 bytes; a line
// that was cut (or was exactly 4096 bytes long) ends in "...". The log file
// passes that target whatever the threshold.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <cstddef>
#include <string_view>

namespace qarv::server::stderr {

inline constexpr std::size_t kLineCap = 4096;
inline constexpr std::string_view kTruncationMarker = "...";
inline constexpr std::string_view kTarget = "app_server";

// Body of the drain task: reads until the end of the stream or the first read
// failure (not logged), logging each line; the last line needs no "\n". Holds at
// most one line and one 8192-byte read buffer.
asio::awaitable<void> drain(asio::posix::stream_descriptor stream);

// Logs the bytes kept for one line (without its "\n"): decoded as UTF-8 with
// replacement, trailing white space removed, nothing when blank.
void emit(std::string_view kept);

}  // namespace qarv::server::stderr
