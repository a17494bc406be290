/*
 * Shows the session statistics, extended with the model and provider details when the server can
 * supply them. The statistics text is built before the task starts; the task requests the details,
 * appends the rendered section and delivers both as one Result event. A failed read is logged and
 * the plain statistics are still delivered.
 */
#include "commands/provider_auth.hpp"


#include <fmt/format.h>

#include "commands/event/event.hpp"
#include "commands/simple.hpp"
#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "utils/text.hpp"

namespace qarv::commands::provider_auth {

namespace {

using server::json::Json;

// A non-object, a missing member and a value of another type all give an empty string, so the
// renderer need not check the reply's shape.
std::string text_member(const Json& auth, const char* key) {
    if (!auth.is_object()) return "";
    auto it = auth.find(key);
    return it != auth.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string render_provider_auth_section(const Json& auth) {
    std::string out = "## Model & Provider\n\n";
    out += fmt::format("- **Model**: {}\n", utils::text::markdown_literal(text_member(auth, "modelDisplayName")));
    out += fmt::format("- **Provider**: {}\n", utils::text::markdown_literal(text_member(auth, "providerName")));
    if (auth.is_object() && auth.contains("apiBase") && auth.at("apiBase").is_string())
        out += fmt::format("- **API base**: {}", utils::text::markdown_literal(auth.at("apiBase").get<std::string>()));
    else
        out += "- **API base**: Invalid API URL";
    return out;
}

std::string attach(std::string text, const Json& reply) {
    if (reply.is_object() && reply.contains("auth")) return text + "\n" + render_provider_auth_section(reply.at("auth"));
    return text;
}

void status(app::App& app, server::process::Client& client) {
    std::string text = simple::status_text(app);
    auto d = event::dispatch(app.session.id, *app.commands, app.in_flight);
    if (!d) {
        simple::add_text(app, text);
        return;
    }
    // Returning here destroys d, whose guard gives the count back.
    if (!app.executor) return;
    // The lambda captures nothing: parameters live in the coroutine frame, while captures would
    // die with the temporary closure at the first suspension.
    rt::spawn(app.executor, [](std::shared_ptr<server::process::Client> c, event::Dispatch task,
                               std::string stats) -> asio::awaitable<void> {
        // Copied before stats is moved below, so the plain text survives an exception.
        std::string shown = stats;
        try {
            Json params = Json{{"sessionId", task.session_id}};
            Json reply = co_await c->request("providerAuth/read", std::move(params));
            shown = attach(std::move(stats), reply);
        } catch (const std::exception& e) {
            const auto* error = dynamic_cast<const Error*>(&e);
            observability::log(observability::Level::Warn, "qarv_rs::commands::provider_auth",
                               "provider auth status read failed", {{"error", error ? error->full() : e.what()}});
        }
        // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
        event::CommandEvent ev{std::move(task.guard), event::Result{shown}};
        // Sent after the handler because co_await is not allowed inside a catch block.
        co_await event::deliver(std::move(task.sender), std::move(ev));
    }(client.shared_from_this(), std::move(*d), std::move(text)));
}

}  // namespace qarv::commands::provider_auth
