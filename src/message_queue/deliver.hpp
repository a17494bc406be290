// Hands a queue task's result to the event loop. Without a sender, or once the
// loop is gone, the event is dropped and its guard gives the in-flight count back.
#pragma once

#include <optional>

#include <asio/awaitable.hpp>

#include "message_queue/model.hpp"
#include "rt/channel.hpp"

namespace qarv::message_queue {

inline asio::awaitable<void> deliver(std::optional<rt::Sender<events::QueueEvent>> sender, events::QueueEvent event) {
    if (!sender) co_return;
    (void)co_await sender->send(std::move(event));
}

}  // namespace qarv::message_queue
