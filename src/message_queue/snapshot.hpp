// Merging the app-server's view of the turn queue ("turn/queueUpdated", or the
// "turnQueue" of a session snapshot) into the local queue. The merge takes over
// the paused state, links server ids to prompts whose enqueue reply is still
// on its way and adopts server items no local prompt knows; it never removes.
#pragma once

#include <string>
#include <vector>

#include "server/images.hpp"
#include "server/json.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::message_queue::snapshot {

void sync(app::App& app, const server::json::Json& queue);
// The "text" of the entry's text blocks joined with "\n\n".
std::string entry_text(const server::json::Json& entry);
// The image attachments of the entry's image blocks.
std::vector<server::images::ImageAttachment> entry_images(const server::json::Json& entry);

}  // namespace qarv::message_queue::snapshot
