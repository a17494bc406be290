// Selecting queued prompts from the composer (Up on an empty top row). The
// queue keeps no prompts yet, so selection never starts.
#pragma once

namespace qarv::app {
struct App;
}

namespace qarv::message_queue::selection {

// Enters queue selection when prompts are queued; true when it did.
bool enter(app::App& app);

}  // namespace qarv::message_queue::selection
