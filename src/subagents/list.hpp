// The subagent list panel under the composer: a "Main conversation" row and
// one row per listed child, with a keyboard cursor, mouse hover, wheel scroll
// and the switching between the main conversation and a child's transcript.
//
//   ListState                       the panel's rows, cursor, scroll, hover, focus, batch memory
//   RowKey::main(), RowKey::of(id)  what a row stands for
//   active_batch(known, batch, children, viewed)   the listed children
//   refresh(app)                    after any change of the children, the viewed child or the flag
//   refresh_later(app), settle(app)  the same for a batch of child updates: once, after the last
//   update_sessions(app)            recomputes the rows
//   focus_first(app), focus_input(app), handle_list_key(app, key)
//   select(app, id), show_main_chat(app, focus_composer), show_subagent_chat(app, id)
//   wheel(list, up)
//
// Row 0 is the main conversation; row i >= 1 is rows[i - 1].
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "server/proto_children.hpp"
#include "tui/input.hpp"
#include "tui/layout.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::subagents::list {

using server::proto_children::PublicChildSession;

// A row: the main conversation, or a child by its id.
struct RowKey {
    std::optional<std::string> child;  // none: the main conversation

    static RowKey main() { return RowKey{}; }
    static RowKey of(std::string id) { return RowKey{std::move(id)}; }
    bool is_main() const { return !child.has_value(); }
    bool operator==(const RowKey&) const = default;
};

struct RowHit {
    std::uint16_t x = 0, y = 0, width = 0, height = 0;
    std::size_t row = 0;
    bool contains(std::uint16_t column, std::uint16_t line) const {
        return column >= x && column - x < width && line >= y && line - y < height;
    }
};

inline constexpr std::size_t kMaxVisibleRows = 7;

struct ListState {
    std::optional<std::size_t> scroll;   // set by the wheel; none: the offset follows the cursor
    std::optional<std::size_t> pressed;  // the row under a left press, until its release
    std::vector<PublicChildSession> rows;
    std::vector<RowHit> hits;  // the rows drawn in the last frame
    std::optional<std::string> last_viewed;
    std::optional<RowKey> hover;
    std::set<std::string> known;
    std::set<std::string> batch;
    std::size_t cursor = 0;
    std::size_t offset = 0;
    tui::Rect area;  // where the panel last drew rows
    bool focused = false;

    // The key of row `index`; none past the last row.
    std::optional<RowKey> key_of(std::size_t index) const;
    // The row of `key`, 0 when it is the main row or not listed.
    std::size_t index_of(const RowKey& key) const;
};

// The children to list, in their order: those of the batch (kept while any
// child is active), idle ones and the viewed one. Updates `known` and `batch`.
std::vector<PublicChildSession> active_batch(std::set<std::string>& known, std::set<std::string>& batch,
                                             const std::vector<PublicChildSession>& children,
                                             const std::optional<std::string>& viewed);

void refresh(app::App& app);
// A child update's refresh, owed until `settle`: the row update rebuilds the
// whole list, so a burst of updates pays for it once. Whoever takes in
// notifications settles after the last one it took, before anything reads the
// rows again.
void refresh_later(app::App& app);
void settle(app::App& app);
void update_sessions(app::App& app);
// Down past the composer's last line: the panel takes the focus on its main
// row; false when it has no rows.
bool focus_first(app::App& app);
void focus_input(app::App& app);
// A key while the panel has the focus; true when it was used.
bool handle_list_key(app::App& app, const tui::KeyEvent& key);
// Opens the main conversation (none) or a child.
void select(app::App& app, const std::optional<std::string>& child_id);
void show_main_chat(app::App& app, bool focus_composer);
void show_subagent_chat(app::App& app, const std::string& child_id);
// One wheel step over the panel: two rows.
void wheel(ListState& list, bool up);

// Mouse over the panel: the pointer moved to (column, row), a left press and
// a left release there.
void hover_at(ListState& list, std::uint16_t column, std::uint16_t row);
void press_at(app::App& app, std::uint16_t column, std::uint16_t row);
void release_at(app::App& app, std::uint16_t column, std::uint16_t row);

}  // namespace qarv::subagents::list
