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

// Queues a prompt as the user would submit it. Until the queue panel exists a
// prompt is shown as a pending entry and sent at once ("workspace/prompt/prepare",
// then "session/turn/enqueue"); without a session it is kept in the local
// queue, never dropped. Pasted images are not attached yet.
void enqueue_prompt_with_images(app::App& app, server::process::Client& client, std::string prompt,
                                std::vector<server::images::ImageAttachment> images);
void enqueue_prompt(app::App& app, server::process::Client& client, std::string prompt);
// Resumes a paused queue.
void resume(app::App& app, server::process::Client& client);
// Sends the prompts queued before a session existed; until sending exists they
// stay queued.
void flush_pending(app::App& app, server::process::Client& client);

}  // namespace qarv::message_queue::requests
