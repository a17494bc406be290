// What `App` holds for drawing: the transcript, its caches, the animations and
// the hit lists of the last frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mouse/mouse.hpp"
#include "ui/selection/table.hpp"
#include "transcript/transcript.hpp"
#include "tui/layout.hpp"
#include "ui/banner.hpp"
#include "ui/loading.hpp"
#include "ui/markdown/cache.hpp"
#include "ui/toast/toast.hpp"
#include "ui/transcript/hits.hpp"
#include "ui/transcript/user_rows.hpp"
#include "utils/scroll.hpp"
#include "utils/transcript_cache.hpp"

namespace qarv::app {

using ScrollAnchor = utils::scroll::ScrollAnchor;
// One drawn transcript entry: rows [first_row, end_row) and its header row.
using EntryRow = ui::transcript::EntryRegion;

// What exists for drawing: the transcript, its caches, animations and the hit
// lists of the last frame.
struct View {
    utils::transcript_cache::TranscriptCache cache;
    ui::markdown::cache::MarkdownCache markdown_cache;
    ui::transcript::user_rows::UserRows user_rows;
    ui::banner::Banner banner;
    // Whether the last transcript frame showed the banner's mascot rows.
    bool mascot_shown = true;
    mouse::MouseState mouse;
    transcript::Transcript transcript;
    std::vector<EntryRow> entry_rows;  // the entry regions
    std::vector<ui::transcript::VisibleLink> links;
    std::vector<ui::transcript::DiffGutterRegion> diff_gutters;
    std::vector<utils::scroll::VisibleEntry> visible_entries;
    std::vector<ui::transcript::HangingIndent> hanging_indents;
    ui::transcript::Viewport transcript_viewport;
    std::vector<ui::toast::ToastRect> toast_rects;
    std::optional<std::uint64_t> selected_toast;
    ui::loading::LoadingAnim loading{"Initializing"};
    std::optional<ScrollAnchor> anchor;        // consumed by the next overflowing transcript frame
    std::optional<std::size_t> pending_jump;  // entry index brought to the top by the next frame
    tui::Rect loading_rect;
    tui::Rect composer_rect;
    tui::Rect subagent_list_rect;  // written by the subagent list's drawer
    std::set<std::string> expanded_ids;
    utils::scroll::Row scroll_offset = 0;  // rows from the bottom, as drawn
    utils::scroll::Row scroll_target = 0;  // rows from the bottom the drawn offset eases towards
    utils::scroll::Row last_document_height = 0;  // of the last overflowing frame
    bool at_top = true;                      // the first visible row is the document's first
    bool scrollbar_shown = false;
    std::uint64_t animation_tick = 0;        // drives spinners and pulses
    bool tools_collapsed = true;
    bool command_loading = false;
    bool cursor_visible = true;
    bool app_focus = true;
};
}  // namespace qarv::app
