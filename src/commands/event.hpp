// The result of a slash command's background work, delivered to the event
// loop (applied by event_loop::helpers::apply_command).
#pragma once

#include <optional>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"

namespace qarv::commands::event {

struct CommandEvent {
    rt::InFlight::Guard guard;
};

// The slash commands' sending slot.
struct Commands {
    std::optional<rt::Sender<CommandEvent>> sender;
};

}  // namespace qarv::commands::event
