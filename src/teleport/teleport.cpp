#include "teleport/teleport.hpp"

#include "commands/dispatch.hpp"

#include "event_loop/app.hpp"
#include "message_queue/requests.hpp"

namespace qarv::teleport {

bool busy(const app::App& app) { return app.teleport.busy; }

void request::cancel(app::App&, server::process::Client&) {}

void on_event(app::App&, server::process::Client&, const server::json::Json&) {}

void submit(app::App& app, server::process::Client& client, std::string prompt) {
    if (prompt.empty()) return;
    message_queue::requests::enqueue_prompt_with_images(app, client, std::move(prompt), {});
}

void command(app::App& app, server::process::Client&) { commands::dispatch::not_implemented(app, "/teleport"); }

void begin(app::App&, server::process::Client&, std::string, std::string, std::optional<std::string>) {}

void answer_push(app::App&, server::process::Client&, server::proto_questions::UserQuestionResult) {}

void apply_reply(app::App&, server::process::Client&, const server::json::Json&) {}

}  // namespace qarv::teleport
