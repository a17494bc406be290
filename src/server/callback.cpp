/*
 * Answers requests from the server by queueing JSON lines on ctx.writer_tx, without waiting.
 * handle_server_request checks a request, queues the acceptance, and then either passes the
 * callback on as a notification or has send_deny refuse it. A refusal is itself a request, so its
 * id is entered in ctx.conn->pending, and a spawned waiter receives the reply and reports a
 * failure through the sink's channel.
 */
#include "server/callback.hpp"

#include "common/log.hpp"
#include "rt/spawn.hpp"

namespace qarv::server::callback {

using json::Json;
using log::Level;
using process::Notification;

namespace {

void queue_line(const Json& message, reader::RouteContext& ctx) {
    (void)ctx.writer_tx->try_send(process::WriterItem(json::to_compact(message)));
}

Json reply_envelope(std::uint64_t id) {
    Json reply = Json::object();
    reply["jsonrpc"] = "2.0";
    reply["id"] = id;
    return reply;
}

void reply_error(std::uint64_t id, int code, std::string_view message, reader::RouteContext& ctx) {
    Json reply = reply_envelope(id);
    Json error = Json::object();
    error["code"] = code;
    error["message"] = message;
    reply["error"] = std::move(error);
    queue_line(reply, ctx);
}

// The pointer refers into `object`, so it is valid only while that JSON stays alive and unchanged.
const std::string* string_at(const Json& object, std::string_view key) {
    const Json* value = json::member(object, key);
    return value && value->is_string() ? &value->get_ref<const std::string&>() : nullptr;
}

// Parameters are taken by value because the coroutine outlives the call that spawns it.
asio::awaitable<void> denial_waiter(std::string callback_id, process::ReplySlot slot,
                                    rt::Sender<Notification> notif_tx) {
    std::optional<process::Reply> reply = co_await slot.recv();
    // An empty result means the slot closed without a reply, and a reply holding a value means the
    // denial was accepted; both end quietly.
    if (!reply || *reply) co_return;
    const std::string text = reply->error().text();
    log::write(Level::Error, kTarget, "callback/result denial rejected", {{"callback_id", callback_id}, {"message", text}});
    Notification failed{std::string(process::kCallbackResultFailed), Json(text)};
    (void)co_await notif_tx.send(std::move(failed));
}

}  // namespace

std::optional<Json> denial_output(std::string_view kind) {
    Json output = Json::object();
    if (kind == "approval") {
        output["type"] = "approval";
        output["decision"] = Json{{"type", "deny"}};
        output["feedback"] = nullptr;
        return output;
    }
    if (kind == "user_input") {
        output["type"] = "user_input";
        Json result = Json::object();
        result["answers"] = Json::array();
        result["cancelled"] = true;
        output["result"] = std::move(result);
        return output;
    }
    return std::nullopt;
}

void send_deny(std::string_view kind, const std::string& callback_id, std::string session_id,
               reader::RouteContext& ctx) {
    // Checked before an id is taken, so an unserved kind uses no id and leaves no pending entry.
    std::optional<Json> output = denial_output(kind);
    if (!output) return;
    if (session_id.empty()) session_id = ctx.conn->active_session().value_or("");
    const std::uint64_t id = ctx.conn->next_id.fetch_add(1);

    Json result = Json::object();
    result["callbackId"] = callback_id;
    result["output"] = std::move(*output);
    Json params = Json::object();
    params["sessionId"] = std::move(session_id);
    params["result"] = std::move(result);

    auto [slot_tx, slot_rx] = rt::oneshot<process::Reply>();
    // Registered before the line is queued: a fast reply would otherwise find no slot for its id.
    ctx.conn->pending.insert(id, std::move(slot_tx));
    std::string line;
    types::encode_request(types::Request::call(id, "callback/result", std::move(params)), line);
    if (!ctx.writer_tx->try_send(process::WriterItem(std::move(line)))) {
        // No request went out, so no reply will come to clear this entry.
        ctx.conn->pending.remove(id);
        return;
    }
    rt::spawn(ctx.ex, denial_waiter(callback_id, std::move(slot_rx), ctx.sink->tx()));
}

std::optional<Notification> handle_server_request(std::uint64_t id, const std::string& method,
                                                  std::optional<Json> params, reader::RouteContext& ctx) {
    if (method != "callback/call") {
        log::write(Level::Debug, kTarget, "ignoring unsupported server request", {{"method", method}});
        reply_error(id, -32601, "Method not found", ctx);
        return std::nullopt;
    }
    const Json* callback = params ? json::member(*params, "callback") : nullptr;
    const std::string* callback_id = nullptr;
    const std::string* kind = nullptr;
    // A missing callback, id or kind leaves its pointer null, so these cases share the one check
    // below.
    if (callback && callback->is_object()) {
        callback_id = string_at(*callback, "callbackId");
        if (const Json* detail = json::member(*callback, "detail")) kind = string_at(*detail, "kind");
    }
    if (!callback_id || !kind) {
        const std::string shown = params ? reader::log_excerpt(json::to_compact(*params)) : std::string("None");
        log::write(Level::Warn, kTarget, "callback/call missing callbackId or kind", {{"params", shown}});
        reply_error(id, -32602, "Invalid params", ctx);
        return std::nullopt;
    }
    // A missing session id is not an error; the empty string lets send_deny fall back to the
    // active session.
    const std::string session_id = [&] {
        const std::string* s = string_at(*callback, "sessionId");
        return s ? *s : std::string();
    }();

    Json accepted = reply_envelope(id);
    Json result = Json::object();
    result["callbackId"] = *callback_id;
    result["accepted"] = true;
    accepted["result"] = std::move(result);
    // Queued before any denial, so the acceptance is ahead of it in the queue. It goes out for an
    // unserved kind as well.
    queue_line(accepted, ctx);

    if (ctx.conn->deny_callbacks.load()) {
        send_deny(*kind, *callback_id, session_id, ctx);
        return std::nullopt;
    }
    // `kind` points into params, so the comparison has to be done before the move.
    if (*kind == "approval" || *kind == "user_input") return Notification{method, std::move(*params)};
    log::write(Level::Warn, kTarget, "unadvertised callback kind, not answering", {{"kind", *kind}});
    return std::nullopt;
}

}  // namespace qarv::server::callback
