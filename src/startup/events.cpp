/*
 * Turns a send that fails on a closed channel into a thrown Error, which ends the caller's
 * sequence.
 */
#include "startup/events.hpp"

namespace qarv::startup {

asio::awaitable<void> send_event(EventSender& events, StartupEvent event) {
    auto sent = co_await events.send(std::move(event));
    if (!sent) throw Error(std::string(kReceiverClosed));
}

}  // namespace qarv::startup
