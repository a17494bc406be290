// The last step of every counted background task: its one result event goes
// to the event loop through its feature's bounded channel.
//
//   auto guard = app.commit_started();                 // on the loop, before spawning
//   rt::spawn(ex, task(..., std::move(guard), app.feature.sender));
//   Event event{std::move(guard), result};              // a named local, never a temporary
//   co_await rt::deliver(std::move(event), std::move(sender));
//
// (GCC 12 destroys a guard-holding temporary built inside the co_await twice.)
//
// The event carries its task's in-flight guard. A queued event owns the count
// until the loop takes it out (`App::commit_finished`); an event that is never
// queued (no sender yet, the loop gone, the task aborted while it waited for a
// slot) is dropped here and its guard gives the count back. A full channel
// makes the task wait for a slot, for as long as it takes: no result is ever
// discarded because the loop was busy.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include <asio/awaitable.hpp>

#include "rt/channel.hpp"

namespace qarv::rt {

template <typename Event>
asio::awaitable<void> deliver(Event event, std::type_identity_t<std::optional<rt::Sender<Event>>> sender) {
    if (!sender) co_return;
    // A failed send hands the event back inside the result, which is dropped
    // with it; the sender is released when this frame ends.
    auto sent = co_await sender->send(std::move(event));
    (void)sent;
}

}  // namespace qarv::rt
