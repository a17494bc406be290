// Prompts put into the session's turn queue, and the requests that keep the
// app-server's queue in step with the local one.
//
//   requests::enqueue_prompt_with_images(app, client, text, images)   submission
//   requests::send(app, client, id, text)      one group head, "session/turn/enqueue"
//   requests::resume(app, client)              "session/turn/queue/resume" when paused
//   requests::remove_at(app, client, index)    locally and on the server
//   requests::pop_last(app, client)            Ctrl+C on queued prompts
//   requests::has_removable(app)               "(Ctrl+C to cancel last queued message)"
//   requests::flush_pending(app, client)       the heads queued before a session existed
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "server/images.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::message_queue::requests {

using Instant = std::chrono::steady_clock::time_point;

inline constexpr auto kInterruptMergeBlock = std::chrono::seconds(30);

// The group a new prompt joins: the head's group and server id, when the head's
// group has not started (or a replacement of it is in flight) and no
// interrupt-on-start younger than 30 s (or in the future) is pending.
struct MergeTarget {
    std::string group;
    std::optional<std::string> queue_item_id;
};
std::optional<MergeTarget> merge_target(const app::App& app, Instant now);

// Queues a prompt: a local transcript entry under a new id, then it joins the
// head group or is sent as a new group.
void enqueue_prompt_with_images(app::App& app, server::process::Client& client, std::string text,
                                std::vector<server::images::ImageAttachment> images);
void enqueue_prompt(app::App& app, server::process::Client& client, std::string text);
// Sends one group head with "session/turn/enqueue" (nothing without a session,
// or while the session is starting or halted).
void send(app::App& app, server::process::Client& client, const std::string& id, const std::string& text);
void resume(app::App& app, server::process::Client& client);
void remove_at(app::App& app, server::process::Client& client, std::size_t index);
// "session/turn/queue/remove" for one server item, not counted, no event.
void remove_on_server(app::App& app, server::process::Client& client, const std::string& session_id,
                      const std::string& queue_item_id);
void remove_selected(app::App& app, server::process::Client& client);
// True when the key was used (also when a queue mutation swallows it).
bool pop_last(app::App& app, server::process::Client& client);
bool has_removable(const app::App& app);
void flush_pending(app::App& app, server::process::Client& client);

}  // namespace qarv::message_queue::requests
