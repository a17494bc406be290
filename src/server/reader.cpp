#include "server/reader.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <asio/buffer.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include "common/text.hpp"
#include "common/log.hpp"
#include "common/memory.hpp"
#include "common/utf8.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "server/callback.hpp"

namespace qarv::server::reader {

using log::Level;
using process::RequestFailure;

// --- Notification sink ------------------------------------------------------------

bool NotifSink::push(Notification n, std::uint64_t bytes) {
    if (!parked_.empty()) return park(std::move(n), bytes);
    auto sent = tx_.try_send(std::move(n));
    if (sent) return true;
    if (sent.error().kind == rt::SendErrorKind::Full) return park(std::move(sent.error().value), bytes);
    return false;
}

bool NotifSink::park(Notification n, std::uint64_t bytes) {
    const std::uint64_t total = parked_bytes_ + bytes;
    if (total > MAX_BACKLOG_BYTES) {
        log::write(Level::Error, kTarget, "notification backlog exceeds its cap; protocol error",
            {{"bytes", parked_bytes_}});
        return false;
    }
    parked_bytes_ = total;
    parked_.emplace_back(bytes, std::move(n));
    return true;
}

bool NotifSink::flush() {
    // Nobody reads the queue any more: the connection ends even with nothing parked.
    if (tx_.is_closed()) return false;
    while (!parked_.empty()) {
        auto& [bytes, n] = parked_.front();
        auto sent = tx_.try_send(std::move(n));
        if (!sent) {
            if (sent.error().kind == rt::SendErrorKind::Closed) {
                parked_.pop_front();
                return false;
            }
            n = std::move(sent.error().value);
            return true;
        }
        parked_bytes_ -= bytes;
        parked_.pop_front();
    }
    return true;
}

// --- Framing ----------------------------------------------------------------------

namespace {
constexpr std::size_t kLongLine = 256 * 1024;
}  // namespace

void ReadBuffer::append(std::string_view bytes) {
    if (start > 0) {
        data.erase(0, start);
        scan -= start;
        start = 0;
        // What a long frame grew the buffer to is not kept once it is cut out.
        if (data.capacity() > 4 * READ_CHUNK && data.size() < READ_CHUNK) data.shrink_to_fit();
    }
    // A line past kLongLine gets room for the longest frame at once. Only the
    // pages written are ever touched, where growing by doubling would write the
    // line again into each larger buffer: for a reply of many megabytes, as
    // many page faults again as the reply has pages.
    const std::size_t need = data.size() + bytes.size();
    if (need > data.capacity() && need > kLongLine) {
        data.reserve(std::max(need, MAX_FRAME + 2 * READ_CHUNK));
        memory::prefer_huge_pages(data.data(), data.capacity());
    }
    data.append(bytes);
}

std::string ReadBuffer::take_rest() {
    std::string text = frame_text(std::string_view(data).substr(start));
    data.clear();
    start = scan = 0;
    return text;
}

namespace {

// A frame's bytes as text: invalid UTF-8 replaced, trailing carriage returns cut.
std::string decoded(std::string text) {
    if (!utf8::is_valid(text)) text = json::to_valid_utf8(text);
    while (!text.empty() && text.back() == '\r') text.pop_back();
    return text;
}

}  // namespace

std::string frame_text(std::string_view line) { return decoded(std::string(line)); }

std::optional<std::string> next_frame(ReadBuffer& buffer) {
    const std::size_t from = std::max(buffer.scan, buffer.start);
    const std::size_t newline = buffer.data.find('\n', from);
    if (newline == std::string::npos) {
        buffer.scan = buffer.data.size();
        return std::nullopt;
    }
    if (buffer.start == 0 && newline + 1 == buffer.data.size()) {
        // The frame is the whole buffer (the usual case for a long one): hand the
        // bytes over instead of copying them.
        std::string text = std::exchange(buffer.data, std::string());
        buffer.start = buffer.scan = 0;
        text.pop_back();
        return decoded(std::move(text));
    }
    std::string text = frame_text(std::string_view(buffer.data).substr(buffer.start, newline - buffer.start));
    buffer.start = buffer.scan = newline + 1;
    if (buffer.start == buffer.data.size()) {
        buffer.data.clear();
        if (buffer.data.capacity() > 4 * READ_CHUNK) buffer.data.shrink_to_fit();
        buffer.start = buffer.scan = 0;
    }
    return text;
}

std::string log_excerpt(std::string_view text) {
    if (text.size() <= kLoggedFrameBytes) return std::string(text);
    return std::string(text.substr(0, utf8::floor_boundary(text, kLoggedFrameBytes)));
}

// --- Routing ----------------------------------------------------------------------

namespace {

// Finds the top-level "id" of a frame that does not decode, so that the request it
// answers can be failed instead of waiting for ever. Only an unsigned integer id seen
// once, in a frame without a "method", counts.
class IdProbe {
public:
    std::optional<std::uint64_t> id;
    bool ambiguous = false;
    bool has_method = false;

    bool null() { return scalar(Seen::Null); }
    bool boolean(bool) { return scalar(Seen::Other); }
    bool number_integer(json::Json::number_integer_t) { return scalar(Seen::Other); }
    bool number_unsigned(json::Json::number_unsigned_t v) {
        if (depth_ == 1 && key_ == Key::Id) {
            if (id || ambiguous) {
                ambiguous = true;
                id.reset();
            } else {
                id = v;
            }
        }
        return scalar(Seen::Other);
    }
    bool number_float(json::Json::number_float_t, const std::string&) { return scalar(Seen::Other); }
    bool string(std::string&) { return scalar(Seen::String); }
    bool binary(json::Json::binary_t&) { return scalar(Seen::Other); }
    bool start_object(std::size_t) {
        scalar(Seen::Other);
        ++depth_;
        return true;
    }
    bool start_array(std::size_t) {
        scalar(Seen::Other);
        ++depth_;
        return true;
    }
    bool end_object() {
        --depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    bool key(std::string& k) {
        if (depth_ == 1) key_ = k == "id" ? Key::Id : k == "method" ? Key::Method : Key::Other;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

private:
    enum class Key { None, Id, Method, Other };
    enum class Seen { Null, String, Other };

    bool scalar(Seen seen) {
        if (depth_ == 1) {
            if (key_ == Key::Id && seen != Seen::Null && !id) ambiguous = true;
            if (key_ == Key::Method && seen == Seen::String) has_method = true;
            key_ = Key::None;
        }
        return true;
    }

    std::size_t depth_ = 0;
    Key key_ = Key::None;
};

std::optional<std::uint64_t> recognisable_reply_id(std::string_view text) {
    IdProbe probe;
    json::Json::sax_parse(text, &probe, nlohmann::detail::input_format_t::json, false);
    if (probe.ambiguous || probe.has_method) return std::nullopt;
    return probe.id;
}

}  // namespace

bool accept_frame(std::string_view text, RouteContext& ctx) {
    if (text.size() > MAX_FRAME) {
        log::write(Level::Error, kTarget, "frame exceeds MAX_FRAME; protocol error", {{"len", text.size()}});
        return false;
    }
    if (qarv::text::trim(text).empty()) return true;
    return route_line(text, ctx);
}

bool route_line(std::string_view text, RouteContext& ctx) {
    auto incoming = types::decode_incoming(text);
    if (!incoming) {
        log::write(Level::Warn, kTarget, "unparsable frame",
            {{"err", incoming.error().message}, {"line", log_excerpt(text)}});
        // A reply we cannot read still answers its request: fail it rather than leave
        // the caller waiting.
        if (auto id = recognisable_reply_id(text))
            ctx.conn->pending.complete(
                *id, tl::unexpected(RequestFailure::rpc(types::RpcError::synthetic("invalid_response",
                                                                                   "invalid response"))));
        return true;
    }
    types::Incoming& in = *incoming;
    if (in.id && in.method) {
        auto note = callback::handle_server_request(*in.id, *in.method, std::move(in.params), ctx);
        if (note) {
            note->repeated_key = in.params_repeated_key;
            return ctx.sink->push(std::move(*note), text.size());
        }
        return true;
    }
    if (in.id) {
        process::Reply reply = in.error ? process::Reply(tl::unexpected(RequestFailure::rpc(std::move(*in.error))))
                                        : process::Reply(in.result ? std::move(*in.result) : json::Json());
        if (!ctx.conn->pending.complete(*in.id, std::move(reply))) {
            // Nobody waits for it: its request was given up (a time-out) or never sent.
            if (auto method = ctx.conn->pending.take_abandoned(*in.id))
                log::write(Level::Warn, kTarget, "late reply dropped", {{"method", *method}, {"id", *in.id}});
            else
                log::write(Level::Warn, kTarget, "reply to no pending request", {{"id", *in.id}});
        }
        return true;
    }
    if (in.method) {
        Notification n{std::move(*in.method), in.params ? std::move(*in.params) : json::Json()};
        return ctx.sink->push(std::move(n), text.size());
    }
    log::write(Level::Warn, kTarget, "frame with neither id nor method", {{"line", log_excerpt(text)}});
    return true;
}

// --- The task ---------------------------------------------------------------------

namespace {

struct LoopState {
    LoopState(asio::posix::stream_descriptor out, rt::Sender<Notification> tx)
        : output(std::move(out)), sink(std::move(tx)) {}
    asio::posix::stream_descriptor output;
    NotifSink sink;
    bool open = true;
    // The flush tick's schedule, kept while the tick is not armed.
    rt::Interval tick{FLUSH_INTERVAL};
    bool flushing = false;
    rt::ScopedTask flusher;
};

// Moves parked notifications into the queue every FLUSH_INTERVAL while any are
// parked, then ends; a closed queue stops the connection by cancelling the
// pending read.
asio::awaitable<void> flush_loop(std::shared_ptr<LoopState> st) {
    struct Disarm {
        LoopState& st;
        ~Disarm() { st.flushing = false; }
    } disarm{*st};
    st->tick.skip_until(rt::Clock::now());
    while (st->sink.parked_count() > 0) {
        co_await st->tick.tick();
        if (!st->sink.flush()) {
            st->open = false;
            std::error_code ignored;
            st->output.cancel(ignored);
            co_return;
        }
    }
}

// Nobody reads the notification queue any more: the connection ends, even
// while no notification comes to find the queue closed.
asio::awaitable<void> watch_queue(std::shared_ptr<LoopState> st) {
    co_await st->sink.tx().closed();
    st->open = false;
    std::error_code ignored;
    st->output.cancel(ignored);
}

// Arms the flush tick when something is parked and it is not running.
void arm_flush(const asio::any_io_executor& ex, const std::shared_ptr<LoopState>& st) {
    if (st->flushing || st->sink.parked_count() == 0) return;
    st->flushing = true;
    st->flusher.handle() = rt::TaskHandle();  // the last run's body has ended: nothing to abort
    st->flusher = rt::ScopedTask(rt::spawn(ex, flush_loop(st)));
}

// Why the read loop ended.
enum class LoopEnd { Closed, Aborted };

asio::awaitable<LoopEnd> read_loop(const std::shared_ptr<LoopState>& state, RouteContext& ctx) {
    LoopState& st = *state;
    std::array<char, READ_CHUNK> area;
    ReadBuffer buffer;
    while (st.open) {
        std::error_code ec;
        const std::size_t n =
            co_await st.output.async_read_some(asio::buffer(area), asio::redirect_error(asio::use_awaitable, ec));
        if (!st.open) break;
        if (ec == asio::error::operation_aborted) co_return LoopEnd::Aborted;
        if (ec == asio::error::eof || (!ec && n == 0)) {
            if (!buffer.empty()) accept_frame(buffer.take_rest(), ctx);
            break;
        }
        if (ec) {
            log::write(Level::Warn, kTarget, "stdout read error", {{"err", ec.message()}});
            break;
        }
        buffer.append(std::string_view(area.data(), n));
        while (auto frame = next_frame(buffer)) {
            if (!accept_frame(*frame, ctx)) {
                st.open = false;
                break;
            }
        }
        arm_flush(ctx.ex, state);
        if (buffer.size() > MAX_FRAME) {
            log::write(Level::Error, kTarget, "frame exceeds MAX_FRAME; protocol error", {{"len", buffer.size()}});
            st.open = false;
        }
    }
    co_return LoopEnd::Closed;
}

asio::awaitable<void> run(asio::any_io_executor ex, std::shared_ptr<LoopState> st,
                          std::shared_ptr<process::Connection> conn, process::WriterSender writer_tx,
                          rt::WatchSender<bool> server_closed) {
    RouteContext ctx{ex, conn, &st->sink, &writer_tx};
    rt::ScopedTask queue_watch(rt::spawn(ex, watch_queue(st)));
    // The end steps below run however the loop ended, a throwing frame handler
    // included; only an abort of the task itself skips them.
    bool failed = false;
    std::string failure;
    try {
        if (co_await read_loop(st, ctx) == LoopEnd::Aborted) {
            st->flusher = rt::ScopedTask();
            co_return;
        }
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
    } catch (...) {
        failed = true;
        failure = "unknown exception";
    }
    if (failed) {
        // The logger itself may be what threw.
        try {
            log::write(Level::Error, kTarget, "reader stopped by an error", {{"err", failure}});
        } catch (...) {
        }
    }
    st->flusher = rt::ScopedTask();
    std::error_code ignored;
    st->output.close(ignored);

    server_closed.send(!conn->stopping.load());
    conn->pending.close();
    // Built before the await: GCC 12 mishandles temporaries inside co_await operands.
    Notification disconnected{std::string(process::kServerDisconnected), json::Json()};
    (void)co_await st->sink.tx().send(std::move(disconnected));
}

}  // namespace

void spawn(const asio::any_io_executor& ex, asio::posix::stream_descriptor output,
           rt::Sender<Notification> notif_tx, std::shared_ptr<process::Connection> conn,
           process::WriterSender writer_tx, rt::WatchSender<bool> server_closed) {
    auto st = std::make_shared<LoopState>(std::move(output), std::move(notif_tx));
    rt::spawn(ex, run(ex, std::move(st), std::move(conn), std::move(writer_tx), std::move(server_closed)));
}

}  // namespace qarv::server::reader
