/*
 * Prepares what a slash command's background task needs, words the outcome of a configuration
 * reload and sends the finished event into the command channel.
 */
#include "commands/event.hpp"

#include "event_loop/app.hpp"

namespace qarv::commands::event {

std::optional<Dispatch> dispatch(app::App& app) {
    // Both checks come before enter(), so a refused dispatch leaves the in-flight count untouched.
    if (!app.session.id || !app.commands.sender) return std::nullopt;
    return Dispatch{*app.session.id, *app.commands.sender, app.in_flight.enter()};
}

Payload reload_result(const server::json::Json& result) {
    std::string message = "Configuration reloaded (includes agent instructions and skills).";
    if (result.is_object() && result.contains("runtime")) return Runtime{std::move(message), result};
    return Result{std::move(message)};
}

asio::awaitable<void> deliver(rt::Sender<CommandEvent> sender, CommandEvent event) {
    // A failed send hands the event back; dropping it releases its guard.
    auto sent = co_await sender.send(std::move(event));
    (void)sent;
}

}  // namespace qarv::commands::event
