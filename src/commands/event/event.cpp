/*
 * Gives a command task its session id, sender and in-flight guard, and later sends the event that
 * carries the guard back.
 */
#include "commands/event/event.hpp"

#include "rt/deliver.hpp"

namespace qarv::commands::event {

std::optional<Dispatch> dispatch(const std::optional<std::string>& session_id, const Commands& commands,
                                 const rt::InFlight& in_flight) {
    // A nullopt means enter() was not reached, so the caller has no count to release.
    if (!session_id || !commands.sender) return std::nullopt;
    return Dispatch{*session_id, *commands.sender, in_flight.enter()};
}

Payload reload_result(const server::json::Json& result) {
    std::string message(kReloadedMessage);
    if (result.is_object() && result.contains("runtime")) return Runtime{std::move(message), result};
    return Result{std::move(message)};
}

asio::awaitable<void> deliver(rt::Sender<CommandEvent> sender, CommandEvent event) {
    co_await rt::deliver(std::move(event), std::optional<rt::Sender<CommandEvent>>(std::move(sender)));
}

}  // namespace qarv::commands::event
