// The frame reader of an app-server connection: cuts the child's output into lines and
// routes each one.
//
//   reader::spawn(ex, stdout, notif_tx, conn, writer_tx, server_closed_tx);  // detached
//
//   ReadBuffer buf;  buf.append(bytes);
//   while (auto frame = next_frame(buf)) accept_frame(*frame, ctx);  // false: stop
//
// A reply completes its pending request at once; a notification goes to the event
// loop through the NotifSink, which parks what does not fit into the bounded queue and
// moves it in on a FLUSH_INTERVAL tick, in arrival order, so the reader never waits
// for the event loop; the tick runs only while something is parked. A server request
// goes to server/callback.hpp. A frame or an unterminated tail above MAX_FRAME bytes,
// or parked text above MAX_BACKLOG_BYTES, is a protocol error that ends the connection.
//
// At the end of the connection, in this order: server_closed := !stopping; every
// pending request fails with AppServerClosed and the table refuses new entries;
// "__server_disconnected" is queued (waiting for room). Parked notifications are
// dropped. Log target "qarv_rs::server::reader".
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include "server/process.hpp"

namespace qarv::server::reader {

using process::Notification;

inline constexpr std::size_t MAX_FRAME = 16 * 1024 * 1024;
inline constexpr std::size_t READ_CHUNK = 16 * 1024;
inline constexpr std::uint64_t MAX_BACKLOG_BYTES = 8 * 1024 * 1024;
inline constexpr std::chrono::milliseconds FLUSH_INTERVAL{20};
// Logged frames are cut to this many bytes.
inline constexpr std::size_t kLoggedFrameBytes = 256;
inline constexpr std::string_view kTarget = "qarv_rs::server::reader";

// Holds notifications that do not fit into the bounded queue, oldest first.
class NotifSink {
public:
    explicit NotifSink(rt::Sender<Notification> tx) : tx_(std::move(tx)) {}

    // Into the queue when nothing is parked and there is room; parked otherwise.
    // False: stop the connection (queue closed, or the backlog cap).
    bool push(Notification n, std::uint64_t bytes);
    bool park(Notification n, std::uint64_t bytes);
    // Moves parked notifications into the queue while there is room.
    bool flush();

    rt::Sender<Notification>& tx() { return tx_; }
    std::size_t parked_count() const { return parked_.size(); }
    std::uint64_t parked_bytes() const { return parked_bytes_; }

private:
    rt::Sender<Notification> tx_;
    std::deque<std::pair<std::uint64_t, Notification>> parked_;
    std::uint64_t parked_bytes_ = 0;
};

// Bytes read but not yet cut into frames.
struct ReadBuffer {
    std::string data;
    std::size_t start = 0;  // bytes before this were handed out as frames
    std::size_t scan = 0;   // searched for a newline up to here (absolute offset)

    void append(std::string_view bytes);
    std::size_t size() const { return data.size() - start; }
    bool empty() const { return size() == 0; }
    // The unterminated rest, decoded like a frame, and the buffer emptied.
    std::string take_rest();
};

// The frame text of one line's bytes (without its newline): invalid UTF-8 replaced by
// U+FFFD, trailing carriage returns removed.
std::string frame_text(std::string_view line);

// The next complete line, or nothing when no newline is buffered.
std::optional<std::string> next_frame(ReadBuffer& buffer);

// What routing a frame needs.
struct RouteContext {
    asio::any_io_executor ex;  // where denial waiters run
    std::shared_ptr<process::Connection> conn;
    NotifSink* sink;
    process::WriterSender* writer_tx;
};

// Size and blank checks, then route_line. False: stop the connection.
bool accept_frame(std::string_view text, RouteContext& ctx);
bool route_line(std::string_view text, RouteContext& ctx);

// `text` cut to its first kLoggedFrameBytes bytes (at a character boundary), for logs.
std::string log_excerpt(std::string_view text);

// Starts the reader task, detached.
void spawn(const asio::any_io_executor& ex, asio::posix::stream_descriptor output,
           rt::Sender<Notification> notif_tx, std::shared_ptr<process::Connection> conn,
           process::WriterSender writer_tx, rt::WatchSender<bool> server_closed);

}  // namespace qarv::server::reader
