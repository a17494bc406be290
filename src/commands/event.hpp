// The result of a slash command's background work, delivered to the event
// loop (applied by event_loop::helpers::apply_command).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"

namespace qarv::commands::event {

struct CommandEvent {
    rt::InFlight::Guard guard;
};

// The slash commands' sending slot.
struct Commands {
    std::optional<rt::Sender<CommandEvent>> sender;
    // Lines typed while the session was starting, run once it is ready.
    std::vector<std::string> deferred_inputs;
};

}  // namespace qarv::commands::event
