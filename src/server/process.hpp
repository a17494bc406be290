// The connection to the app-server child: one Client per child process.
//
//   auto spawned = Client::spawn(ex, launch);          // throws qarv::Error
//   std::shared_ptr<Client> client = spawned.client;   // shared by every task
//   rt::Receiver<Notification>& notes = spawned.notifications;   // for the event loop
//   rt::WatchReceiver<bool>& closed = spawned.server_closed;     // true: it went away
//   child::ChildHandle& child = spawned.child;                   // reaping and killing
//
//   Json r = co_await client->request("session/read", params);  // throws RequestError
//   auto r = co_await client->request_err("config/read", params);  // Json or RequestFailure
//   auto slot = client->send_now("turn/start", params);        // reply slot, handled by caller
//   client->notify("initialized", Json::object());
//   client->close_stdin();                                      // ends the conversation
//
// Three detached tasks serve a connection: the writer (the only task that writes to the
// child's standard input, one line per queued message, in queue order), the reader
// (server/reader.hpp: replies, notifications, server requests) and the stderr drain.
// Ids start at 1 and are never reused; automatic callback denials draw from the same
// counter. A request has no time limit unless it is given one: past it the wait
// is given up with RequestTimedOut ("{method} timed out"), and a reply that comes
// later is dropped and logged with the method's name (as is the late reply to
// any wait given up, by rt::timeout for example).
//
//   Json r = co_await client->request("session/delete", params, 30s);
//
// When the child's output ends the reader stores !stopping into `server_closed`, fails
// every pending request with AppServerClosed, marks the pending table closed (later
// requests fail at once) and queues "__server_disconnected". Sending "session/stop"
// through `request`, or `close_stdin`, marks the connection as stopping, so that end
// is reported as expected (server_closed stays false).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "common/error.hpp"
#include "rt/channel.hpp"
#include "rt/oneshot.hpp"
#include "rt/time.hpp"
#include "rt/watch.hpp"
#include "server/child.hpp"
#include "server/json.hpp"
#include "server/types.hpp"

namespace qarv::server::process {

// How the app-server child is started: the program, its arguments, its
// working directory and the variables its environment goes without (the keys
// the project's .env file set in ours). Made once at start-up and used by every
// spawn.
struct Launch {
    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> cwd;
    std::vector<std::string> env_remove;
    bool operator==(const Launch&) const = default;
};

using json::Json;

// An inbound notification for the event loop. params is null when the message had none.
// "__server_disconnected" and "__callback_result_failed" are made locally.
struct Notification {
    std::string method;
    Json params;
    // A forwarded server request whose params name some key twice in one object.
    bool repeated_key = false;
    bool operator==(const Notification&) const = default;
};

inline constexpr std::size_t kNotificationCapacity = 512;
inline constexpr std::string_view kServerDisconnected = "__server_disconnected";
inline constexpr std::string_view kCallbackResultFailed = "__callback_result_failed";

// Why a request got no result: the app-server's error object (or one made locally with
// RpcError::synthetic), or the end of the connection.
class RequestFailure {
public:
    enum class Kind { Rpc, AppServerClosed };

    static RequestFailure rpc(types::RpcError error) { return RequestFailure(std::move(error)); }
    static RequestFailure app_server_closed() { return RequestFailure(); }

    Kind kind() const noexcept { return error_ ? Kind::Rpc : Kind::AppServerClosed; }
    // The error object of an Rpc failure; nullptr for AppServerClosed.
    const types::RpcError* rpc_error() const noexcept { return error_ ? &*error_ : nullptr; }

    // "[{code}] {message}", or "app-server closed".
    std::string text() const;
    // Rpc(RpcError { ... }) or AppServerClosed.
    std::string debug_text() const;
    // Code "invalid_params" or the integer -32602.
    bool is_invalid_params() const;
    // Code "not_found".
    bool is_not_found() const;

    bool operator==(const RequestFailure&) const = default;

private:
    RequestFailure() = default;
    explicit RequestFailure(types::RpcError error) : error_(std::move(error)) {}
    std::optional<types::RpcError> error_;
};

// The general error thrown by Client::request when a reply came back as a failure:
// message "{method} failed", the failure's text as its cause, and the failure itself
// for callers that branch on it.
class RequestError : public Error {
public:
    RequestError(const std::string& method, RequestFailure failure)
        : Error(method + " failed", failure.text()), failure_(std::move(failure)) {}
    const RequestFailure& failure() const noexcept { return failure_; }

private:
    RequestFailure failure_;
};

// Thrown by a request given a time limit when no reply came within it: message
// "{method} timed out".
class RequestTimedOut : public Error {
public:
    explicit RequestTimedOut(const std::string& method) : Error(method + " timed out") {}
};

using Reply = tl::expected<Json, RequestFailure>;
using ReplySlot = rt::OneShotReceiver<Reply>;

// An item of the writer queue: one message text (no line end), or nothing: the close
// marker.
using WriterItem = std::optional<std::string>;
using WriterSender = rt::Sender<WriterItem>;

// Requests waiting for their replies. Once closed (the reader has ended) a slot
// registered later fails at once with AppServerClosed.
class PendingTable {
public:
    void insert(std::uint64_t id, rt::OneShotSender<Reply> slot);
    // Removes the entry and delivers into it; false when there was none.
    bool complete(std::uint64_t id, Reply reply);
    void remove(std::uint64_t id);
    bool contains(std::uint64_t id) const;
    std::size_t size() const;
    // Fails every entry with AppServerClosed and refuses entries from now on.
    void close();
    // A wait given up before its reply: the entry goes, and its method is kept
    // (the last kAbandonedKept of them) for the reply that may still come.
    // Nothing happens for an entry that was completed already.
    void abandon(std::uint64_t id, std::string_view method);
    // The method of an abandoned request, taken out; none for any other id.
    std::optional<std::string> take_abandoned(std::uint64_t id);

    static constexpr std::size_t kAbandonedKept = 64;

private:
    mutable std::mutex mutex_;
    std::unordered_map<std::uint64_t, rt::OneShotSender<Reply>> slots_;
    std::deque<std::pair<std::uint64_t, std::string>> abandoned_;
    bool closed_ = false;
};

// State shared by the client, the reader and the callback handler.
struct Connection {
    std::atomic<std::uint64_t> next_id{1};
    PendingTable pending;
    std::atomic<bool> stopping{false};
    std::atomic<bool> deny_callbacks{false};

    std::optional<std::string> active_session() const;
    void set_active_session(std::optional<std::string> id);

private:
    mutable std::mutex session_mutex_;
    std::optional<std::string> active_session_;
};

class Client : public std::enable_shared_from_this<Client> {
public:
    struct Spawned {
        std::shared_ptr<Client> client;
        rt::Receiver<Notification> notifications;
        rt::WatchReceiver<bool> server_closed;
        child::ChildHandle child;
    };

    // Starts the child in a process group of its own, with the variables our `.env`
    // file set removed from its environment, and starts the three tasks. Throws
    // qarv::Error: "failed to spawn `{program}`" (cause: the OS error), "child stdin
    // missing", "child stdout missing".
    static Spawned spawn(const asio::any_io_executor& ex, const Launch& launch);

    // Queues a request and returns its reply slot; the error "writer task gone" once
    // the writer has ended. Dropping the slot is allowed.
    tl::expected<ReplySlot, Error> send_now(std::string method, Json params);
    // The reply's result (null when it had none). Throws RequestError ("{method}
    // failed") for a failed reply, Error("writer task gone") when nothing could be
    // sent, Error("{method}: response channel dropped") when the slot went away.
    asio::awaitable<Json> request(std::string method, Json params);
    // The same within `limit`; past it RequestTimedOut, logged at warning level.
    asio::awaitable<Json> request(std::string method, Json params, rt::Clock::duration limit);
    // The same, every failure as a RequestFailure (never AppServerClosed: the end of
    // the connection is Rpc with code "transport").
    asio::awaitable<Reply> request_err(std::string method, Json params);
    // A notification: no id, no reply. The error "writer task gone" once the writer ended.
    tl::expected<void, Error> notify(std::string method, Json params);
    // Marks the connection as stopping and lets the writer close the child's input
    // after what is queued; does nothing once the writer has ended.
    void close_stdin();

    void set_deny_callbacks(bool deny);
    void set_active_session(std::optional<std::string> id);
    // A further sending end of the notification queue, to inject notifications.
    rt::Sender<Notification> notif_sender() const { return notif_tx_; }

    const std::shared_ptr<Connection>& connection() const { return conn_; }

    Client(std::shared_ptr<Connection> conn, WriterSender writer_tx, rt::Sender<Notification> notif_tx)
        : conn_(std::move(conn)), writer_tx_(std::move(writer_tx)), notif_tx_(std::move(notif_tx)) {}

private:
    // Both requests: the reply's result, within `limit` when there is one.
    asio::awaitable<Json> call(std::string method, Json params, std::optional<rt::Clock::duration> limit);

    std::shared_ptr<Connection> conn_;
    WriterSender writer_tx_;
    rt::Sender<Notification> notif_tx_;
};

// Body of the writer task: each message then "\n"; ends at the close marker, at the
// end of the queue or at the first failed write, then closes the child's input and
// refuses further items.
asio::awaitable<void> write_loop(asio::posix::stream_descriptor input, rt::Receiver<WriterItem> rx);

}  // namespace qarv::server::process
