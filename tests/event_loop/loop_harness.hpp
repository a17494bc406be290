// A loop object over fakes: a recording terminal, a client whose messages land
// in a queue instead of a child, and channels the test feeds directly.
#pragma once

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <csignal>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "event_loop/app.hpp"
#include "event_loop/channels.hpp"
#include "event_loop/event_loop.hpp"
#include "server/signal.hpp"
#include "startup/events.hpp"
#include "support/recording_io.hpp"
#include "utils/startup_cache.hpp"

namespace qarv::event_loop::testing {

using server::json::Json;
using server::process::Notification;

using test::RecordingIo;

inline std::size_t count_of(std::string_view haystack, std::string_view needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + 1)) ++n;
    return n;
}

inline Notification entry_added(const std::string& id) {
    Json params = Json::parse(R"({"sessionId":"s-1","entry":{"type":"message","role":"assistant"}})");
    params["entry"]["id"] = id;
    params["entry"]["content"] = Json::parse(R"([{"type":"text","text":"hello"}])");
    return {"history/entryAdded", std::move(params)};
}

inline Notification approval_callback(const std::string& id) {
    Json params = Json::parse(R"({"callback":{"detail":{"kind":"approval"}}})");
    params["callback"]["callbackId"] = id;
    return {"callback/call", std::move(params)};
}

class LoopTest : public ::testing::Test {
protected:
    LoopTest() : shutdown(server::signal::install(io.get_executor())) {}

    // A loop over a quiet application: attached to "s-1", idle, no animation,
    // no cursor blink, so that only the test's input changes anything.
    // With `wired` false the feature channels are connected to a scratch state
    // that is gone at once, so every one of them is closed.
    std::unique_ptr<EventLoop> make_loop(bool wired = true) {
        auto loop = std::make_unique<EventLoop>(EventLoop{
            .terminal = nullptr,
            .guard = std::nullopt,
            .app = std::make_unique<app::App>(),
            .client = nullptr,
            .child = std::nullopt,
            .launch = {},
            .config_tx = {},
            .sources = {},
            .input_rx = {},
            .server_closed = {},
            .signal = std::move(*shutdown),
            .startup_tx = {},
        });
        shutdown.reset();
        auto backend = std::make_unique<tui::TestBackend>(80, 24);
        screen_bytes = &backend->bytes();
        loop->terminal = std::make_unique<screen::Screen>(std::make_unique<RecordingIo>(io_bytes), nullptr, std::move(backend));
        loop->guard.emplace(loop->terminal->io(), false);
        app = loop->app.get();
        app->session.id = "s-1";
        app->set_status(app::Status::idle());
        app->startup_config->disable_welcome_banner_animation = true;
        app->set_app_focus(false);

        app::App scratch;
        auto ui = channels::connect(wired ? *app : scratch);
        if (wired) loop->config_tx = ui.config_tx;
        auto [ntx, nrx] = rt::channel<Notification>(rt::kUnbounded);
        notes = ntx;
        auto [stx, srx] = startup::event_channel();
        startup = stx;
        loop->startup_tx = stx;
        auto [wtx, wrx] = rt::watch<std::uint64_t>(io.get_executor(), 0);
        file_index = std::move(wtx);
        loop->sources = std::move(ui).sources(std::move(nrx), std::move(srx), std::move(wrx));
        auto [itx, irx] = rt::channel<tui::Event>(256);
        input = itx;
        loop->input_rx = std::move(irx);
        auto [ctx, crx] = rt::watch<bool>(io.get_executor(), false);
        closed = std::move(ctx);
        loop->server_closed = std::move(crx);
        auto [writer_tx, writer_rx] = rt::channel<server::process::WriterItem>(rt::kUnbounded);
        written = std::move(writer_rx);
        loop->client = std::make_shared<server::process::Client>(
            std::make_shared<server::process::Connection>(), writer_tx, ntx);
        return loop;
    }

    // Starts `run` on the test's loop; the result lands in `exit`.
    void start(std::unique_ptr<EventLoop> loop) {
        exit.reset();
        asio::co_spawn(io, EventLoop::run(std::move(loop)), [this](std::exception_ptr e, LoopExit result) {
            if (e) std::rethrow_exception(e);
            exit.emplace(std::move(result));
        });
    }

    // Starts only the steady part on `loop`, which stays with the test; the
    // outcome lands in `steady`.
    void start_steady(EventLoop& loop) {
        steady.reset();
        asio::co_spawn(io, loop.steady(), [this](std::exception_ptr e, EventLoop::Steady result) {
            if (e) std::rethrow_exception(e);
            steady.emplace(std::move(result));
        });
    }
    // Raises SIGINT and runs until the steady part has ended.
    void stop_steady() {
        ::raise(SIGINT);
        for (int i = 0; i < 100 && !steady; ++i) run_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(steady.has_value()) << "the loop did not end on the shutdown signal";
        EXPECT_TRUE(std::holds_alternative<EventLoop::Steady::Quit>(steady->kind));
    }

    // Runs what is ready without waiting for any timer.
    void settle() {
        io.restart();
        io.poll();
    }
    void run_for(std::chrono::milliseconds d) {
        io.restart();
        io.run_for(d);
    }
    // Raises SIGINT and runs until `run` has returned.
    void quit() {
        ::raise(SIGINT);
        for (int i = 0; i < 100 && !exit; ++i) run_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(exit.has_value()) << "the loop did not end on the shutdown signal";
    }

    std::size_t frames() const { return count_of(*screen_bytes, "\x1b[?2026h"); }

    asio::io_context io;
    std::optional<server::signal::ShutdownSignal> shutdown;
    std::string io_bytes;
    const std::string* screen_bytes = nullptr;
    app::App* app = nullptr;
    rt::Sender<Notification> notes;
    startup::EventSender startup;
    rt::WatchSender<std::uint64_t> file_index;
    rt::Sender<tui::Event> input;
    rt::WatchSender<bool> closed;
    rt::Receiver<server::process::WriterItem> written;
    std::optional<LoopExit> exit;
    std::optional<EventLoop::Steady> steady;
};

}  // namespace qarv::event_loop::testing
