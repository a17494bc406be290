// The result of a slash command's background work, delivered to the event
// loop (applied by event_loop::helpers::apply_command).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "startup/post_ready.hpp"

namespace qarv::commands::event {

struct CommandEvent {
    // The identity and account reads after the session became ready.
    struct PostReady {
        std::optional<std::string> greeting;
        std::optional<post_ready::AccountReads> reads;  // none when a read failed
    };
    // The untrusted-configuration warning of the start-up, when there is one.
    struct UntrustedWarning {
        std::optional<std::string> text;
    };

    rt::InFlight::Guard guard;
    std::variant<std::monostate, PostReady, UntrustedWarning> kind;
};

// The slash commands' sending slot.
struct Commands {
    std::optional<rt::Sender<CommandEvent>> sender;
    // Lines typed while the session was starting, run once it is ready.
    std::vector<std::string> deferred_inputs;
};

}  // namespace qarv::commands::event
