#include "message_queue/requests.hpp"

#include "event_loop/app.hpp"

namespace qarv::message_queue::requests {

void enqueue_prompt_with_images(app::App& app, server::process::Client&, std::string prompt,
                                std::vector<server::images::ImageAttachment> images) {
    app.queue.unsent.push_back(LocalPrompt{std::move(prompt), std::move(images)});
}

void flush_pending(app::App&, server::process::Client&) {}

}  // namespace qarv::message_queue::requests
