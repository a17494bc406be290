// The continuation of an interrupted reply, merged into the reply it continues.
#pragma once

namespace qarv::app {
struct App;
}

namespace qarv::commands::retry_continuation {

// A retry continuation being tracked (its interrupted message and the turn
// that continues it).
struct Continuation {};

// Merges the continuation's assistant entry into the interrupted message, when
// one is tracked. Continuations are not started yet, so none is.
void merge_continuation(app::App& app);
void reconcile_snapshot(app::App& app, bool live);

}  // namespace qarv::commands::retry_continuation
