/*
 * Starts the app-server child and matches the replies it sends to the requests waiting for them. A
 * request takes an id, registers a slot in the pending table and queues its text for write_loop;
 * completing that id in the table wakes the waiting coroutine. A wait given up early moves its id
 * to the abandoned list instead. Client, reader and writer meet only through the shared Connection
 * and the queues, and the table's mutex decides whether a reply, an abandoned wait or the closing
 * of the connection gets to a slot first.
 */
#include "server/process.hpp"

#include <array>
#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "common/log.hpp"
#include "rt/race.hpp"
#include "rt/spawn.hpp"
#include "server/reader.hpp"
#include "server/stderr.hpp"

namespace qarv::server::process {

namespace {
constexpr std::string_view kWriterGone = "writer task gone";
constexpr std::string_view kClientTarget = "qarv_rs::server::process";

// A queued request: its id and its reply slot.
struct Sent {
    std::uint64_t id;
    ReplySlot slot;
};

// Registers the slot before queueing the text, because a fast reply could otherwise arrive while
// its id is still unknown. On a closed table the slot already holds its failure when this returns,
// though the text is queued all the same.
tl::expected<Sent, Error> send_call(Connection& conn, WriterSender& writer_tx, std::string method, Json params) {
    const std::uint64_t id = conn.next_id.fetch_add(1);
    auto [slot_tx, slot_rx] = rt::oneshot<Reply>();
    conn.pending.insert(id, std::move(slot_tx));
    std::string text;
    types::encode_request(types::Request::call(id, std::move(method), std::move(params)), text);
    if (!writer_tx.try_send(WriterItem(std::move(text)))) {
        conn.pending.remove(id);
        return tl::unexpected(Error(std::string(kWriterGone)));
    }
    return Sent{id, std::move(slot_rx)};
}

// A wait for a reply that is given up (its task cancelled, by a time-out for
// example) takes the request out of the pending table and leaves its method for
// the late reply's log line; after a reply there is nothing left to take.
struct AbandonGuard {
    // Both members are references, so the connection and the method string must outlive the guard;
    // in the coroutines below they belong to the same frame or are kept alive by self.
    Connection& conn;
    std::uint64_t id;
    const std::string& method;
    ~AbandonGuard() { conn.pending.abandon(id, method); }
};

// The result of a request's reply, or the failure it stands for.
Json take_result(const std::string& method, std::optional<Reply> reply) {
    // Two layers: an empty optional means the sender went away without a word, while an expected
    // without a value is a failure that was really delivered.
    if (!reply) throw Error(method + ": response channel dropped");
    if (!*reply) throw RequestError(method, std::move(reply->error()));
    return std::move(**reply);
}
}

std::string RequestFailure::text() const {
    if (!error_) return "app-server closed";
    return "[" + error_->code_text() + "] " + error_->message;
}

std::string RequestFailure::debug_text() const {
    if (!error_) return "AppServerClosed";
    return "Rpc(" + error_->debug_text() + ")";
}

bool RequestFailure::is_invalid_params() const {
    if (!error_) return false;
    const Json& code = error_->code;
    if (code.is_string()) return code.get_ref<const std::string&>() == "invalid_params";
    // Unsigned values are ruled out first because the conversion to int64 could wrap:
    // 18446744073709519014 would turn into -32602.
    return code.is_number_integer() && !code.is_number_unsigned() && code.get<std::int64_t>() == -32602;
}

bool RequestFailure::is_not_found() const {
    return error_ && error_->code.is_string() && error_->code.get_ref<const std::string&>() == "not_found";
}

void PendingTable::insert(std::uint64_t id, rt::OneShotSender<Reply> slot) {
    std::lock_guard lock(mutex_);
    // Read under the same mutex that close() holds, so a slot is failed either here or there and
    // no waiter is left hanging between the two.
    if (closed_) {
        (void)slot.send(tl::unexpected(RequestFailure::app_server_closed()));
        return;
    }
    slots_.insert_or_assign(id, std::move(slot));
}

// Finding, sending and erasing happen under one lock, so an id is completed at most once; a second
// reply for it gets false.
bool PendingTable::complete(std::uint64_t id, Reply reply) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(id);
    if (it == slots_.end()) return false;
    (void)it->second.send(std::move(reply));
    slots_.erase(it);
    return true;
}

// For requests that were never queued: unlike abandon, it keeps no method, since no reply can
// come.
void PendingTable::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    slots_.erase(id);
}

bool PendingTable::contains(std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    return slots_.count(id) != 0;
}

std::size_t PendingTable::size() const {
    std::lock_guard lock(mutex_);
    return slots_.size();
}

void PendingTable::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto& [id, slot] : slots_) (void)slot.send(tl::unexpected(RequestFailure::app_server_closed()));
    slots_.clear();
}

void PendingTable::abandon(std::uint64_t id, std::string_view method) {
    std::lock_guard lock(mutex_);
    // Nothing erased means the reply or close() came first, so no late reply is to be expected and
    // the method is not recorded.
    if (slots_.erase(id) == 0) return;
    // Drops the oldest entry to stay within the bound: with 64 kept, the 65th abandoned request
    // pushes out the first.
    if (abandoned_.size() == kAbandonedKept) abandoned_.pop_front();
    abandoned_.emplace_back(id, std::string(method));
}

std::optional<std::string> PendingTable::take_abandoned(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto it = abandoned_.begin(); it != abandoned_.end(); ++it) {
        if (it->first != id) continue;
        // Moved out before the erase, which destroys the stored string.
        std::string method = std::move(it->second);
        abandoned_.erase(it);
        return method;
    }
    return std::nullopt;
}

std::optional<std::string> Connection::active_session() const {
    std::lock_guard lock(session_mutex_);
    return active_session_;
}

void Connection::set_active_session(std::optional<std::string> id) {
    std::lock_guard lock(session_mutex_);
    active_session_ = std::move(id);
}

asio::awaitable<void> write_loop(asio::posix::stream_descriptor input, rt::Receiver<WriterItem> rx) {
    static constexpr char kNewline = '\n';
    for (;;) {
        std::optional<WriterItem> item = co_await rx.recv();
        // The outer optional is empty when the queue has ended, the inner one when the close
        // marker was taken; messages queued ahead of the marker have been written by then.
        if (!item || !*item) break;
        const std::string& text = **item;
        // Text and newline go out in one write without joining them in a new string. The buffers
        // only point at the text, so item has to live until the write completes.
        const std::array<asio::const_buffer, 2> buffers{asio::buffer(text), asio::buffer(&kNewline, 1)};
        std::error_code ec;
        co_await asio::async_write(input, buffers, asio::redirect_error(asio::use_awaitable, ec));
        if (ec) break;
    }
    // Closing the queue makes later try_send calls fail, which callers see as "writer task gone";
    // closing the descriptor then ends the child's input.
    rx.close();
    std::error_code ignored;
    input.close(ignored);
}

Client::Spawned Client::spawn(const asio::any_io_executor& ex, const Launch& launch) {
    child::Command command;
    command.program = launch.program;
    command.args = launch.args;
    command.cwd = launch.cwd;
    command.env = child::environment_without(launch.env_remove);
    auto handle = child::ChildHandle::spawn(ex, command);
    if (!handle) throw Error("failed to spawn `" + launch.program + "`", handle.error().message());
    child::ChildHandle child = std::move(*handle);

    auto input = child.take_stdin();
    if (!input) throw Error("child stdin missing");
    auto output = child.take_stdout();
    if (!output) throw Error("child stdout missing");
    // Unlike the other two pipes, a missing stderr is no error: there is just nothing to drain.
    if (auto err = child.take_stderr()) rt::spawn(ex, stderr::drain(std::move(*err)));

    auto conn = std::make_shared<Connection>();
    auto [writer_tx, writer_rx] = rt::channel<WriterItem>(rt::kUnbounded);
    auto [notif_tx, notif_rx] = rt::channel<Notification>(kNotificationCapacity);
    auto [closed_tx, closed_rx] = rt::watch<bool>(ex, false);

    rt::spawn(ex, write_loop(std::move(*input), std::move(writer_rx)));
    // The two senders are passed without a move because the client still takes them over below.
    reader::spawn(ex, std::move(*output), notif_tx, conn, writer_tx, std::move(closed_tx));

    auto client = std::make_shared<Client>(conn, std::move(writer_tx), std::move(notif_tx));
    return Spawned{std::move(client), std::move(notif_rx), std::move(closed_rx), std::move(child)};
}

// No guard here: if the caller drops the slot, the table entry stays until the reply arrives or
// the table closes.
tl::expected<ReplySlot, Error> Client::send_now(std::string method, Json params) {
    auto sent = send_call(*conn_, writer_tx_, std::move(method), std::move(params));
    if (!sent) return tl::unexpected(std::move(sent.error()));
    return std::move(sent->slot);
}

asio::awaitable<Json> Client::request(std::string method, Json params) {
    return call(std::move(method), std::move(params), std::nullopt);
}

asio::awaitable<Json> Client::request(std::string method, Json params, rt::Clock::duration limit) {
    return call(std::move(method), std::move(params), limit);
}

asio::awaitable<Json> Client::call(std::string method, Json params, std::optional<rt::Clock::duration> limit) {
    // Holds the client alive across the waits below. An awaitable starts only when awaited, so the
    // caller must keep the client until then.
    auto self = shared_from_this();
    // Set before the request is queued, so that a child that exits at once is already seen as
    // stopping.
    if (method == "session/stop") conn_->stopping.store(true);
    auto sent = send_call(*conn_, writer_tx_, method, std::move(params));
    if (!sent) throw sent.error();
    // Runs on every way out, including cancellation and the time-out throw. After a normal reply
    // the entry is already gone and the guard changes nothing.
    AbandonGuard abandoned{*conn_, sent->id, method};
    if (!limit) co_return take_result(method, co_await sent->slot.recv());
    auto reply = co_await rt::timeout(*limit, sent->slot.recv());
    if (!reply) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*limit).count();
        log::write(log::Level::Warn, kClientTarget, "request timed out",
                   {{"method", method}, {"id", sent->id}, {"limit_ms", ms}});
        throw RequestTimedOut(method);
    }
    co_return take_result(method, std::move(*reply));
}

asio::awaitable<Reply> Client::request_err(std::string method, Json params) {
    auto self = shared_from_this();
    auto sent = send_call(*conn_, writer_tx_, method, std::move(params));
    if (!sent)
        co_return tl::unexpected(RequestFailure::rpc(types::RpcError::synthetic("send", sent.error().message())));
    AbandonGuard abandoned{*conn_, sent->id, method};
    std::optional<Reply> reply = co_await sent->slot.recv();
    if (!reply)
        co_return tl::unexpected(
            RequestFailure::rpc(types::RpcError::synthetic("transport", "response channel dropped")));
    // The closed connection is turned into an Rpc failure so callers handle one kind only; errors
    // sent by the app-server pass through unchanged.
    if (!*reply && reply->error().kind() == RequestFailure::Kind::AppServerClosed)
        co_return tl::unexpected(RequestFailure::rpc(types::RpcError::synthetic("transport", "app-server closed")));
    co_return std::move(*reply);
}

// Success means queued, not written: a write that fails later is not reported here.
tl::expected<void, Error> Client::notify(std::string method, Json params) {
    std::string text;
    types::encode_request(types::Request::notification(std::move(method), std::move(params)), text);
    if (!writer_tx_.try_send(WriterItem(std::move(text)))) return tl::unexpected(Error(std::string(kWriterGone)));
    return {};
}

void Client::close_stdin() {
    // The flag comes before the marker, since the child may exit as soon as its input closes. An
    // empty WriterItem is the marker; one holding an empty string would be a message.
    conn_->stopping.store(true);
    (void)writer_tx_.try_send(WriterItem());
}

void Client::set_deny_callbacks(bool deny) { conn_->deny_callbacks.store(deny); }

void Client::set_active_session(std::optional<std::string> id) { conn_->set_active_session(std::move(id)); }

}  // namespace qarv::server::process
