#include "message_queue/requests.hpp"

#include "commands/submission.hpp"
#include "event_loop/app.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "transcript/local.hpp"

namespace qarv::message_queue::requests {

namespace {

void send(app::App& app, server::process::Client& client, std::string prompt) {
    std::string id = commands::submission::new_message_id();
    const bool direct = app.session.status.kind() == app::Status::Kind::Idle && !app.session.compacting;
    transcript::local::add_prompt(app.view.transcript, id, prompt, {}, !direct);
    if (direct) app.set_status(app::Status::busy(app::Clock::now()));
    if (!app.executor) return;
    rt::spawn(app.executor, [](std::shared_ptr<server::process::Client> c, std::string session, std::string text,
                               std::string local_id,
                               std::optional<rt::Sender<telemetry::TelemetryEvent>> tx) -> asio::awaitable<void> {
        co_await commands::submission::start_turn(c, std::move(session), std::move(text), std::move(local_id),
                                                  std::move(tx));
    }(client.shared_from_this(), *app.session.id, std::move(prompt), std::move(id), app.telemetry_tx));
}

}  // namespace

void enqueue_prompt_with_images(app::App& app, server::process::Client& client, std::string prompt,
                                std::vector<server::images::ImageAttachment> images) {
    if (!app.session.id || app.session.status.kind() == app::Status::Kind::Starting) {
        app.queue.unsent.push_back(LocalPrompt{std::move(prompt), std::move(images)});
        return;
    }
    send(app, client, std::move(prompt));
}

void enqueue_prompt(app::App& app, server::process::Client& client, std::string prompt) {
    enqueue_prompt_with_images(app, client, std::move(prompt), {});
}

void resume(app::App& app, server::process::Client&) { app.queue.paused = false; }

void flush_pending(app::App& app, server::process::Client& client) {
    if (!app.session.id || app.session.status.kind() == app::Status::Kind::Starting) return;
    auto unsent = std::exchange(app.queue.unsent, {});
    for (auto& prompt : unsent) send(app, client, std::move(prompt.text));
}

}  // namespace qarv::message_queue::requests
