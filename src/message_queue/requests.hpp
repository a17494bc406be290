// Prompts sent to the session's turn queue.
#pragma once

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

// Queues a prompt as the user would submit it. Sending to the turn queue is not
// built yet: the prompt is kept in the local queue, never dropped.
void enqueue_prompt_with_images(app::App& app, server::process::Client& client, std::string prompt,
                                std::vector<server::images::ImageAttachment> images);
// Sends the prompts queued before a session existed; until sending exists they
// stay queued.
void flush_pending(app::App& app, server::process::Client& client);

}  // namespace qarv::message_queue::requests
