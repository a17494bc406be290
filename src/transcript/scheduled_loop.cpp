/*
 * Finds the mark of a scheduled loop in either of two forms. from_display searches the display
 * items in a message's raw JSON, and fired reads the typed detail of a parsed notice; both return
 * a FiredLoop, or nothing when there is no mark.
 */
#include "transcript/scheduled_loop.hpp"

namespace qarv::transcript::scheduled_loop {

using server::json::Json;

std::optional<FiredLoop> from_display(const Json& raw) {
    const Json* display = server::json::member(raw, "userDisplayContent");
    const Json* items = display ? server::json::member(*display, "content") : nullptr;
    if (!items || !items->is_array()) return std::nullopt;
    for (const Json& item : *items) {
        if (!item.is_object()) continue;
        const Json* type = server::json::member(item, "type");
        if (!type || *type != "qarv.scheduled_loop") continue;
        const Json* loop_id = server::json::member(item, "loopId");
        if (!loop_id || !loop_id->is_string()) return std::nullopt;
        FiredLoop mark{loop_id->get<std::string>(), std::nullopt};
        const Json* at = server::json::member(item, "firedAt");
        // The unsigned test comes first because a value of 2^63 or more would turn negative when
        // read as int64_t. An unusable time is left out, but the mark is still returned.
        if (at && at->is_number_integer() && (at->is_number_unsigned() || at->get<std::int64_t>() >= 0)) {
            mark.fired_at = at->get<std::uint64_t>();
        }
        return mark;
    }
    return std::nullopt;
}

std::optional<FiredLoop> fired(const server::types::HistoryEntry& entry) {
    const auto* notice = std::get_if<server::types::NoticeEntry>(&entry.value);
    if (!notice || !notice->detail || notice->detail->kind != "scheduled_loop_fired") return std::nullopt;
    return FiredLoop{notice->detail->loop_id.value_or(""), notice->created_at};
}

}  // namespace qarv::transcript::scheduled_loop
