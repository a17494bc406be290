// Which git worktree the session runs in, kept up to date from the three places
// that report it: the session's own record, the finished "worktree" tool call in
// the history, and "/worktree" and "/cwd" replacements in session patches.
//
//   auto info = worktree::WorktreeInfo::from_entry(entry_json);  // finished worktree effect
//   auto info = worktree::from_state(state);                      // newest entry, else the record
//   worktree::track(app, *info);          // switches app.session_cwd to the worktree
//   worktree::track_entry(app, params);   // history/entryAdded, history/entryUpdated
//   worktree::track_patch(app, patch);    // the "patch" member of session/updated
//   worktree::track_state(app, state);    // a snapshot, the ready event, a resume
//
// `app` is anything with the members `std::optional<WorktreeInfo> tracked_worktree`
// and `std::optional<std::string> session_cwd`; the last tracked worktree is never
// cleared, and tracking an equal one again changes nothing. Malformed input of
// every kind is ignored without a message.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "server/json.hpp"
#include "server/types.hpp"
#include "startup/worktree/info.hpp"

namespace qarv::worktree {

using server::json::Json;


// The newest worktree entry of the state's history, else the session's record.
std::optional<WorktreeInfo> from_state(const server::types::PublicSessionState& state);

// The (path, value) pairs of a patch's "replace" operations, in order; a missing
// value is null. Anything but an array yields nothing.
std::vector<std::pair<std::string, Json>> replace_ops(const Json& patch);

// The two members of the application state that tracking writes.
struct Tracking {
    std::optional<WorktreeInfo>& tracked_worktree;
    std::optional<std::string>& session_cwd;
};

void track(Tracking app, const WorktreeInfo& info);
// Tracks the worktree of params' "entry" member; other params change nothing.
void track_entry(Tracking app, const Json& params);
// Tracks a "/worktree" replacement at once; a "/cwd" replacement (the last one)
// then sets the session directory, whatever the order of the two.
void track_patch(Tracking app, const Json& patch);
void track_state(Tracking app, const server::types::PublicSessionState& state);

template <typename App>
concept HasTracking = requires(App& app) {
    { app.tracked_worktree } -> std::same_as<std::optional<WorktreeInfo>&>;
    { app.session_cwd } -> std::same_as<std::optional<std::string>&>;
};

template <HasTracking App>
Tracking tracking_of(App& app) {
    return Tracking{app.tracked_worktree, app.session_cwd};
}
template <HasTracking App>
void track(App& app, const WorktreeInfo& info) {
    track(tracking_of(app), info);
}
template <HasTracking App>
void track_entry(App& app, const Json& params) {
    track_entry(tracking_of(app), params);
}
template <HasTracking App>
void track_patch(App& app, const Json& patch) {
    track_patch(tracking_of(app), patch);
}
template <HasTracking App>
void track_state(App& app, const server::types::PublicSessionState& state) {
    track_state(tracking_of(app), state);
}

}  // namespace qarv::worktree
