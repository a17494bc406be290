// Saving the edit of a queued prompt.
#pragma once

#include <string>

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::message_queue::edit {

// Saves `text` as the selected prompt, then ends the edit and the selection.
void save_edit(app::App& app, server::process::Client& client, const std::string& text);
// Rewrites the selected prompt (locally, and on the server through a group
// replacement); with nothing selected any more, queues the text as new.
void replace_selected(app::App& app, server::process::Client& client, const std::string& text);

}  // namespace qarv::message_queue::edit
