// Child sessions (subagents): the records the app-server reports, the list
// panel under the composer, and the view of one child's transcript in place
// of the main conversation.
//
//   Subagents                        the state in `App`: children in list order, the viewed
//                                    child, the panel, the child transcripts, the fetch bookkeeping
//   s.seed_snapshot(children)        replaces the children, sorted
//   s.replace_child_session(child)   overwrites in place, or inserts in list order
//   s.viewed_child()                 the viewed child's record, if listed
//   s.list_rows()                    the listed children (the panel's row update calls it)
//
// List order: ascending "createdAt", ties by id bytes, stable. The panel is
// subagents/list.hpp, the child transcripts subagents/transcripts.hpp and
// subagents/view.hpp, the history requests subagents/fetch.hpp, the texts
// subagents/display.hpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "rt/channel.hpp"
#include "server/proto_children.hpp"
#include "subagents/child.hpp"
#include "subagents/display.hpp"
#include "subagents/list.hpp"
#include "subagents/transcripts.hpp"
#include "subagents/view.hpp"

namespace qarv::subagents {

using Instant = std::chrono::steady_clock::time_point;
using server::proto_children::ChildSessionUpdatedParams;
using server::proto_children::PublicChildSession;
using server::proto_children::SessionStatus;

struct Subagents {
    list::ListState list;
    // In list order; changed only through seed_snapshot and replace_child_session.
    std::vector<PublicChildSession> children;
    transcripts::SubagentTranscripts transcripts;
    std::optional<std::string> viewed;  // the child shown in place of the main conversation
    std::optional<Instant> refresh_deadline;
    std::uint64_t main_context_tokens = 0;
    std::uint64_t main_context_window = 0;
    std::optional<rt::Sender<child::Event>> child_events;
    bool show_list = true;  // the runtime flag showSubagentStatusList
    bool refresh_pending = false;
    bool fetching = false;
    // A row update is owed for child updates taken in since the last one
    // (list::refresh_later); list::settle does it once for all of them.
    bool rows_stale = false;
    // The refresh deadlines' clock; tests replace it.
    std::function<Instant()> clock = [] { return std::chrono::steady_clock::now(); };

    void seed_snapshot(std::vector<PublicChildSession> children_now);
    // A known id is overwritten in place; a new child goes where appending it
    // and sorting the whole list again would put it, found by a search, so a
    // burst of new children does not sort the list once per child.
    void replace_child_session(PublicChildSession child);
    const PublicChildSession* viewed_child() const;
    std::vector<PublicChildSession> list_rows();

private:
    PublicChildSession* find_child(const PublicChildSession& like);

    std::unordered_set<std::string> ids_;  // the ids of `children`
    bool sorted_ = true;  // `children` is in list order (an update with a new createdAt can break it)
    bool unique_ = true;  // no id is held twice (a seed may hold one twice)
};

// The list order: createdAt, then the id's bytes.
void sort_children(std::vector<PublicChildSession>& children);

}  // namespace qarv::subagents
