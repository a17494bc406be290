// A recording app-server connection and an App wired to it, for the command
// and submission tests: requests land in `sent()`, replies are given by id.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>

#include "commands/event/event.hpp"
#include "event_loop/app.hpp"
#include "rt/channel.hpp"
#include "server/json.hpp"
#include "server/process.hpp"
#include "composer/chat_input.hpp"
#include "event_loop/view.hpp"
#include "config/config_fields.hpp"

namespace qarv::commands::testing {

using server::json::Json;

struct Request {
    std::uint64_t id = 0;
    std::string method;
    Json params;
    std::string line;  // as written on the wire
};

struct Fakes {
    // Declared first so that it is destroyed last, after the app that holds its executor.
    asio::io_context io;
    rt::Receiver<server::process::WriterItem> written;
    std::shared_ptr<server::process::Client> client;
    rt::Receiver<event::CommandEvent> events;
    rt::Receiver<telemetry::TelemetryEvent> telemetry;
    rt::Sender<config_fields::Loaded> loaded;
    app::App app;
    // Grows for the whole life of the fixture; nothing here clears it, so a test sees earlier
    // requests too.
    std::vector<Request> requests;

    explicit Fakes(bool with_session = true) {
        auto [wtx, wrx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
        written = std::move(wrx);
        auto [ntx, nrx] = rt::channel<server::process::Notification>(rt::kUnbounded);
        (void)nrx;
        // The client writes into the channel whose receiving end is `written`, which is how its
        // frames reach sent().
        client = std::make_shared<server::process::Client>(std::make_shared<server::process::Connection>(), wtx, ntx);
        auto [ctx, crx] = rt::channel<event::CommandEvent>(16);
        app.commands->sender = ctx;
        events = std::move(crx);
        auto [ttx, trx] = rt::channel<telemetry::TelemetryEvent>(64);
        app.telemetry_tx = ttx;
        telemetry = std::move(trx);
        app.executor = io.get_executor();
        if (with_session) app.session.id = "s-1";
        app.set_status(app::Status::idle());
    }

    // Runs what is ready, then collects what was written.
    const std::vector<Request>& sent() {
        // poll() leaves the context stopped once it runs out of work, and a stopped context runs
        // nothing more until restart() is called.
        io.restart();
        io.poll();
        while (auto item = written.try_recv()) {
            if (!*item) continue;
            Json frame = Json::parse(**item);
            Request r;
            if (frame.contains("id")) r.id = frame["id"].get<std::uint64_t>();
            r.method = frame.value("method", "");
            r.params = frame.contains("params") ? frame["params"] : Json();
            r.line = **item;
            requests.push_back(std::move(r));
        }
        return requests;
    }
    std::vector<std::string> methods() {
        std::vector<std::string> out;
        for (const auto& r : sent()) out.push_back(r.method);
        return out;
    }
    // The newest request wins when a method was sent more than once. The pointer goes into
    // `requests`, so a later call that collects another request can invalidate it.
    const Request* last(const std::string& method) {
        sent();
        for (auto it = requests.rbegin(); it != requests.rend(); ++it)
            if (it->method == method) return &*it;
        return nullptr;
    }
    // Answers the newest request of this method by its id. A failed ASSERT_NE returns from this
    // helper only; the test itself goes on.
    void reply(const std::string& method, Json result) {
        const Request* r = last(method);
        ASSERT_NE(r, nullptr) << method << " was not sent";
        client->connection()->pending.complete(r->id, server::process::Reply(std::move(result)));
        // Runs what the reply made ready and collects the requests that followed from it.
        sent();
    }
    // Works as reply() does, but completes the request with an RPC error in place of a result.
    void fail(const std::string& method, Json code, std::string message) {
        const Request* r = last(method);
        ASSERT_NE(r, nullptr) << method << " was not sent";
        server::types::RpcError error;
        error.code = std::move(code);
        error.message = std::move(message);
        client->connection()->pending.complete(
            r->id, tl::unexpected(server::process::RequestFailure::rpc(std::move(error))));
        sent();
    }
    // The command events delivered so far.
    std::vector<event::CommandEvent> take_events() {
        // Handlers still waiting on `io` run first, so the events they send are in this batch;
        // taken events do not come back in a later call.
        sent();
        std::vector<event::CommandEvent> out;
        while (auto ev = events.try_recv()) out.push_back(std::move(*ev));
        return out;
    }
    // Drains the channel without running `io`, so call sent() first when the telemetry comes from
    // work still queued there.
    std::vector<std::string> telemetry_names() {
        std::vector<std::string> out;
        while (auto ev = telemetry.try_recv()) out.push_back(ev->name);
        return out;
    }
    // Roles of the transcript's entries, in order.
    std::vector<std::string> roles() const {
        std::vector<std::string> out;
        // An entry without a role is listed by its type, and one with neither as an empty string.
        for (const auto& e : app.view->transcript.entries()) out.push_back(e.raw().value("role", e.raw().value("type", "")));
        return out;
    }
    // Text of the first content part of the entry at `i`.
    std::string text_at(std::size_t i) const {
        const Json raw = app.view->transcript.entries().at(i).raw().json();
        return raw["content"][0].value("text", "");
    }
    void type(const std::string& full) {
        app.composer->clear();
        app.composer->load_full_text(full);
        // Measured on the composer's own text after loading, not on `full`, so the cursor fits
        // what it holds.
        app.composer->cursor = app.composer->text.size();
    }
};

}  // namespace qarv::commands::testing
