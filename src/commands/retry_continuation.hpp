// The continuation of an interrupted reply, merged into the reply it continues.
#pragma once

#include <string>

#include "server/json.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::commands::retry_continuation {

// A continuation whose assistant message is folded into the interrupted one.
struct Continuation {
    std::string target_id;
    std::string continuation_id;  // hidden from display
    server::json::Json earlier_content;  // the target's content before merging
};

// Merges the continuation's assistant entry into the interrupted message, when
// one is tracked.
void merge_continuation(app::App& app);
// "session/snapshot": a live one keeps the merge when both entries are still
// there; another session's drops the retry state.
void reconcile_snapshot(app::App& app, bool live);

}  // namespace qarv::commands::retry_continuation
