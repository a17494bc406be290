// Selecting queued prompts from the composer (Up on an empty top row). The
// queue keeps no prompts yet, so selection never starts.
#pragma once

#include <string_view>

namespace qarv::app {
struct App;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::message_queue::selection {

// Enters queue selection when prompts are queued; true when it did.
bool enter(app::App& app);
// Leaves queue selection.
void exit(app::App& app);
// The edited item left the queue: marks the user warned (the hint is shown by
// the queue panel, not built yet).
void confirm_consumed_edit(app::App& app);
// Ends the edit of an item that left the queue and queues the text as a new prompt.
void finish_consumed_edit(app::App& app, server::process::Client& client, std::string_view line);

}  // namespace qarv::message_queue::selection
