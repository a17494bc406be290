// An App wired to a recording app-server connection and to the queue's result
// channel: requests land in `sent()`, each reply is held until the test gives,
// fails or closes it, and delivered queue events are applied with `apply()`.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "message_queue/events.hpp"
#include "message_queue/requests.hpp"
#include "server/process.hpp"
#include "transcript/local.hpp"

namespace qarv::message_queue::testing {

using commands::testing::Json;
using commands::testing::Request;

struct Queue : commands::testing::Fakes {
    rt::Receiver<events::QueueEvent> queue_events;
    std::size_t answered = 0;  // requests[0, answered) were replied to or are not waited on

    explicit Queue(bool with_session = true) : Fakes(with_session) {
        auto [tx, rx] = rt::channel<events::QueueEvent>(32);
        app.queue->sender = tx;
        queue_events = std::move(rx);
    }

    // Requests of one method, in order.
    std::vector<Request> of(const std::string& method) {
        std::vector<Request> out;
        for (const auto& r : sent())
            if (r.method == method) out.push_back(r);
        return out;
    }
    std::size_t count(const std::string& method) { return of(method).size(); }
    // The oldest request of `method` not answered yet.
    const Request* waiting(const std::string& method) {
        for (const auto& r : sent())
            if (r.method == method && client->connection()->pending.contains(r.id)) return &r;
        return nullptr;
    }
    void give(const std::string& method, Json result) {
        const Request* r = waiting(method);
        ASSERT_NE(r, nullptr) << method << " is not waiting";
        client->connection()->pending.complete(r->id, server::process::Reply(std::move(result)));
        sent();
    }
    void error(const std::string& method, Json code, std::string message = "refused") {
        const Request* r = waiting(method);
        ASSERT_NE(r, nullptr) << method << " is not waiting";
        server::types::RpcError e;
        e.code = std::move(code);
        e.message = std::move(message);
        client->connection()->pending.complete(r->id,
                                               tl::unexpected(server::process::RequestFailure::rpc(std::move(e))));
        sent();
    }
    void closed(const std::string& method) {
        const Request* r = waiting(method);
        ASSERT_NE(r, nullptr) << method << " is not waiting";
        client->connection()->pending.complete(r->id, tl::unexpected(server::process::RequestFailure::app_server_closed()));
        sent();
    }
    // Preparation answered with the raw text (no "prompt" member).
    void prepared() { give("workspace/prompt/prepare", Json::object()); }
    // Applies every delivered queue event, as the loop does; the session ids
    // returned, in order.
    std::vector<std::string> apply() {
        std::vector<std::string> out;
        for (;;) {
            sent();
            auto ev = queue_events.try_recv();
            if (!ev) break;
            app.commit_finished(ev->guard);
            if (auto id = events::apply_event(app, *client, std::move(*ev))) out.push_back(*id);
        }
        return out;
    }
    // The enqueue of the newest head answered with `queue_item_id`.
    void enqueued(const std::string& queue_item_id) {
        prepared();
        give("session/turn/enqueue", Json{{"queueItemId", queue_item_id}});
        apply();
    }
    void submit(const std::string& text) { requests::enqueue_prompt(app, *client, text); }
    void busy(const std::string& turn = "t-1") {
        app.set_status(app::Status::busy(app::Clock::now()));
        app.session.current_turn_id = turn;
    }
    const QueueItem& item(std::size_t i) const { return app.queue->items.at(i); }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& i : app.queue->items) out.push_back(i.text);
        return out;
    }
};

}  // namespace qarv::message_queue::testing
