// Marks of user messages that a scheduled loop fired.
//
//   FiredLoop                   loop id and optional firing time
//   from_display(raw)           the mark carried in a message's "userDisplayContent"
//   fired(entry)                a "scheduled_loop_fired" notice's mark
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "server/types.hpp"

namespace qarv::transcript::scheduled_loop {

struct FiredLoop {
    std::string loop_id;
    std::optional<std::uint64_t> fired_at;
    bool operator==(const FiredLoop&) const = default;
};

// The first object of "/userDisplayContent/content" whose "type" is
// "qarv.scheduled_loop": a mark when its "loopId" is text ("firedAt" taken when a
// non-negative integer), nothing otherwise; later items are not examined.
std::optional<FiredLoop> from_display(const server::json::Json& raw);

// For a notice whose detail "kind" is "scheduled_loop_fired": the mark with the
// detail's "loopId" (empty when missing) and the notice's "createdAt".
std::optional<FiredLoop> fired(const server::types::HistoryEntry& entry);

}  // namespace qarv::transcript::scheduled_loop
