// Where the next page of older history starts.
#pragma once

#include <optional>
#include <string>

#include "server/types.hpp"

namespace qarv::transcript::older {

struct HistoryCursor {
    std::string session_id;
    std::string cursor;  // opaque, handed out by the app-server

    // The state's session id and "historyBeforeCursor"; none without that cursor.
    static std::optional<HistoryCursor> of(const server::types::PublicSessionState& state) {
        if (!state.history_before_cursor) return std::nullopt;
        return HistoryCursor{state.session.id, *state.history_before_cursor};
    }
    bool operator==(const HistoryCursor&) const = default;
};

}  // namespace qarv::transcript::older
