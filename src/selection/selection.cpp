/*
 * Turns mouse presses, drags and releases into a selection, then copies and paints it. A press
 * decides where the selection lives: the stream selection on a region slot, the bottom bar's
 * column range, or the composer's own anchor and cursor. Drags and the auto-scroll tick move the
 * stream head, and the tick also shifts the transcript and corrects the head to match. While a
 * frame is drawn, overlay_region takes the text once when the complete flag is set, and otherwise
 * just paints the spans. Document selections are kept in content rows, which a region's origin
 * converts to screen rows.
 */
#include "selection/selection.hpp"

#include <algorithm>

#include "event_loop/app.hpp"
#include "event_loop/transcript_view.hpp"
#include "composer/completion_manager.hpp"
#include "ui/mouse/regions.hpp"
#include "selection/composer.hpp"
#include "terminal/clipboard.hpp"
#include "ui/theme/theme.hpp"
#include "ui/toast/toast.hpp"
#include "ui/trust_folders_selection.hpp"
#include "composer/chat_input.hpp"
#include "event_loop/overlays.hpp"
#include "utils/startup_cache.hpp"
#include "startup/trust_folders.hpp"
#include "event_loop/view.hpp"

namespace qarv::selection {

namespace {

using ui::selection::region::ScrollTarget;
using ui::selection::state::Selection;
using ui::selection::state::Surface;
namespace state = ui::selection::state;

// Inside the composer's text cells (its border and prompt left out).
bool in_composer(const app::App& app, std::uint16_t column, std::uint16_t row) {
    // The size test guarantees that the bounds leave at least one cell. With x 10 and width 20,
    // columns 12 to 28 count as text; with y 5 and height 4, rows 6 and 7 do.
    const tui::Rect& c = app.view->composer_rect;
    return c.width > 3 && c.height > 2 && column >= c.x + 2 && column < c.x + c.width - 1 && row >= c.y + 1 &&
           row < c.y + c.height - 1;
}

void copy_with_notice(app::App& app, const std::string& text) {
    ui::notice::copied(app.overlays->notice, clipboard::copy_to_clipboard(text));
}

// The area a slot's selection is drawn over: the toast it belongs to for
// toasts (toasts move as others come and go), else the registered area.
std::optional<ui::selection::region::Region> live_region(const app::App& app, const Selection& sel) {
    ui::selection::region::Region r = app.selection->regions[sel.slot];
    if (sel.slot == ui::selection::region::kToast) {
        auto it = std::find_if(app.view->toast_rects.begin(), app.view->toast_rects.end(),
                               [&](const ui::toast::ToastRect& t) { return t.id == sel.owner; });
        if (it == app.view->toast_rects.end()) return std::nullopt;
        r.area = it->rect;
        // The same origin press_toast registers, taken from the present rectangle, so selected
        // rows stay relative to the toast's top when it moves.
        r.origin = it->rect.y;
    }
    if (r.area.is_empty()) return std::nullopt;
    return r;
}

}  // namespace

ui::selection::region::ScrollTarget press_with_padding(app::App& app, std::uint16_t column, std::uint16_t row, std::uint8_t slot,
                                        std::uint64_t owner, bool padding, bool composer) {
    auto& s = *app.selection;
    if (!composer || !in_composer(app, column, row))
        return state::press(s, app.composer->selection_anchor, column, row, slot, owner, padding);
    // state::press is not called on this path, so the other two kinds of selection are dropped
    // here; a highlight of theirs would otherwise stay beside the composer's.
    s.bottom_bar.reset();
    state::start_press(s, column, row);
    s.drag = Surface::Composer;
    s.selection.reset();
    composer::press(app, composer::clamped_offset(app, column, row));
    return ScrollTarget::None;
}

void press_toast(app::App& app, std::uint16_t column, std::uint16_t row) {
    for (const auto& t : app.view->toast_rects) {
        if (!ui::mouse::area_contains(t.rect, column, row)) continue;
        ui::selection::region::Region& r = app.selection->regions[ui::selection::region::kToast];
        // Starts from an empty region so that holes or a scrollbar flag from an earlier use of the
        // slot do not carry over.
        r = ui::selection::region::Region{};
        r.area = t.rect;
        r.origin = t.rect.y;
        app.view->selected_toast = t.id;
        // The toast's id becomes the selection's owner, which live_region later looks up. The
        // composer flag is false, so a press on a toast lying over the composer still belongs to
        // the toast.
        press_with_padding(app, column, row, ui::selection::region::kToast, t.id, false, false);
        return;
    }
    app.selection->selection.reset();
    state::cancel_drag(*app.selection);
}

namespace bottom_bar {

void press(app::App& app, std::uint16_t column, std::uint16_t row) {
    auto& s = *app.selection;
    s.selection.reset();
    app.composer->selection_anchor.reset();
    // Has to run before s.press.mode is read below, as the mode belongs to this press.
    state::start_press(s, column, row);
    s.drag = Surface::BottomBar;
    state::BarSelection bar;
    bar.anchor = bar.cursor = column;
    bar.granularity = s.press.mode == 2   ? state::Granularity::Lines
                      : s.press.mode == 1 ? state::Granularity::Words
                                          : state::Granularity::Characters;
    s.bottom_bar = bar;
}

}  // namespace bottom_bar

void drag(app::App& app, std::uint16_t column, std::uint16_t row) {
    state::drag(*app.selection, column, row, app.view->transcript_viewport.rect);
    if (app.selection->drag != Surface::Composer) return;
    composer::drag(app, column, row);
    completion_manager::refresh(app);
}

// scroll_target counts rows up from the bottom of the transcript, and a negative step goes to
// earlier rows. With 100 content rows, 40 in view, an offset of 10 and a step of -3, max is 60,
// the new offset is 13, moved is 3 and the head goes 3 rows up. A step of 3 gives offset 7, and
// the head goes 3 rows down.
bool auto_scroll(app::App& app) {
    auto& s = *app.selection;
    if (!s.selection) return false;
    Selection& sel = *s.selection;
    // A table's step is worked out again on each tick from the screen row of its head, because
    // scrolling moves that row.
    if (sel.table && sel.scroll != ScrollTarget::None) {
        const auto& r = s.regions[sel.slot];
        if (auto head_row = ui::selection::table::head_screen_row(s.table_cells, r.origin, *sel.table)) {
            sel.step = state::drag_step(s, sel, *head_row, app.view->transcript_viewport.rect);
        }
    }
    if (sel.step == 0) return false;
    if (sel.scroll != ScrollTarget::Transcript) {
        sel.step = 0;
        return false;
    }
    const auto& vp = app.view->transcript_viewport;
    const utils::scroll::Row max = utils::scroll::row_sub(vp.content_rows, vp.viewport_rows);
    const utils::scroll::Row before = app.view->scroll_target;
    const utils::scroll::Row shifted = utils::scroll::row_shift(before, -std::int64_t{sel.step});
    const utils::scroll::Row after = sel.step < 0 ? std::min(max, shifted) : shifted;
    // The view cannot go further this way. The step is cleared, and false tells the caller that
    // nothing moved.
    if (after == before) {
        sel.step = 0;
        return false;
    }
    app.view->scroll_target = app.view->scroll_offset = after;
    const std::int32_t moved = utils::scroll::clamp_i32(std::int64_t{after} - std::int64_t{before});
    // The content moved down by `moved` rows: the row under the pointer is that many rows earlier.
    sel.head.row -= moved;
    if (sel.table) {
        // The region's origin dates from before this jump, so moved is added to get where content
        // row 0 now lies: an origin of -50 and a moved of 3 give -47.
        auto& r = s.regions[sel.slot];
        ui::selection::table::drag_to_document_point(s.table_cells, r.origin + moved, *sel.table, sel.head.column,
                                      sel.head.row);
    }
    return true;
}

std::uint8_t release(app::App& app) {
    // Read before state::release, which ends the drag and so may clear this field.
    const bool composer = app.selection->drag == Surface::Composer;
    const std::uint8_t outcome = state::release(*app.selection);
    if (!composer) return outcome;
    auto& input = *app.composer;
    const auto range = utils::text_edit::selection_range(input.selection_anchor, input.cursor, input.text);
    // Nothing was selected. The anchor is dropped, or the next cursor move would open a selection
    // from it.
    if (!range) {
        input.selection_anchor.reset();
        return outcome;
    }
    if (app.startup_config->autocopy_to_clipboard)
        copy_with_notice(app, mentions::expand_range(input.text, input.mentions.spans_for(input.text), range->first,
                                                     range->second));
    return outcome;
}

std::vector<ui::selection::Span> spans(const app::App& app, const tui::Buffer& buf, std::uint8_t slot, bool for_copy) {
    const auto& s = *app.selection;
    if (!s.selection || s.selection->slot != slot) return {};
    const Selection& sel = *s.selection;
    auto r = live_region(app, sel);
    if (!r) return {};
    tui::Rect area = r->area;
    // The last column belongs to the scrollbar and is neither highlighted nor copied.
    if (r->scrollbar && area.width > 0) --area.width;
    if (sel.table) return ui::selection::table::screen_spans(s.table_cells, r->origin, *sel.table, sel.mode, area);
    flow::Selection fs;
    fs.anchor = sel.anchor;
    fs.head = sel.head;
    fs.origin = state::line_base(*r, sel.scroll);
    fs.end_exclusive = r->end_exclusive;
    fs.strip_gutters = slot == ui::selection::region::kDocument;
    static const std::vector<ui::transcript::HangingIndent> kNone;
    const auto& indents = slot == ui::selection::region::kDocument ? app.view->hanging_indents : kNone;
    auto out = flow::resolve(fs, sel.mode, buf, area, indents, for_copy);
    if (slot == ui::selection::region::kDocument || slot == ui::selection::region::kQuestionInput) out = ui::selection::region::split(out, r->holes);
    return out;
}

std::optional<std::string> extract_document(const app::App& app) {
    const auto& s = *app.selection;
    if (!s.selection || s.selection->slot != ui::selection::region::kDocument) return std::nullopt;
    const Selection& sel = *s.selection;
    if (sel.table) return sel.table->selected_text(sel.mode);
    // With the trust details open, overlay_region gets no text here and turns to that dialog's own
    // extraction.
    if (app.trust_folders->details) return std::nullopt;
    // The transcript's selected rows drawn off screen, so rows scrolled out of
    // view are copied too.
    auto slice = app::transcript_selection_slice(app);
    if (!slice) return std::nullopt;
    // Buffer row j holds document row first + j.
    const tui::Rect area = slice->buffer.area();
    const std::int64_t first = slice->first_row;
    const std::int64_t rows = area.height;
    // Turns a content row into a slice row, held within the slice. With first 40 and 25 rows, row
    // 30 gives 0, row 52 gives 12 and row 90 gives 25, one past the last row.
    const auto buffer_row = [&](std::int64_t doc) { return std::clamp<std::int64_t>(doc - first, 0, rows); };
    std::vector<ui::transcript::HangingIndent> indents;
    for (const auto& g : slice->gutters) {
        auto gutter_rows = flow::number_gutter_rows(slice->buffer, area, static_cast<std::uint16_t>(buffer_row(g.top)),
                                                    static_cast<std::uint16_t>(buffer_row(g.bottom)), g.width);
        indents.insert(indents.end(), gutter_rows.begin(), gutter_rows.end());
    }
    const auto& r = s.regions[ui::selection::region::kDocument];
    flow::Selection fs;
    fs.anchor = sel.anchor;
    fs.head = sel.head;
    fs.origin = utils::scroll::clamp_i32(-first);  // document row = buffer row + first
    fs.end_exclusive = r.end_exclusive;
    fs.strip_gutters = true;
    auto spans = flow::resolve(fs, sel.mode, slice->buffer, area, indents, true);
    // The holes are drawn on screen rows.
    std::vector<ui::selection::region::Hole> holes;
    for (const auto& h : r.holes) {
        // Goes from screen row to content row to slice row: a hole on screen row 8 with origin -50
        // is content row 58, which is row 18 of a slice starting at 40. Holes outside the slice
        // are left out before the narrowing cast.
        const std::int64_t row = std::int64_t{h.row} - r.origin - first;
        if (row >= 0 && row < rows) holes.push_back({static_cast<std::uint16_t>(row), h.first, h.last});
    }
    return ui::selection::region::extract(slice->buffer, ui::selection::region::split(spans, holes));
}

void overlay_region(app::App& app, tui::Buffer& buf, std::uint8_t slot) {
    auto& s = *app.selection;
    if (!s.selection || s.selection->slot != slot || s.selection->empty()) return;
    auto r = live_region(app, *s.selection);
    if (!r) return;
    // Entered once for each finished selection, as complete is cleared below. The text comes from
    // the first source that applies: the off-screen slice or table, the trust dialog, then the
    // painted cells.
    if (s.selection->complete) {
        std::string text;
        if (auto doc = slot == ui::selection::region::kDocument ? extract_document(app) : std::nullopt) {
            text = std::move(*doc);
        } else if (slot == ui::selection::region::kDocument && app.trust_folders->details) {
            // The trust dialog copies its rows' own text, not the painted cells.
            text = ui::trust_folders_selection::extract(app.trust_folders, *r, spans(app, buf, slot, true));
        } else {
            text = ui::selection::region::extract(buf, spans(app, buf, slot, true));
        }
        // A selection that yields no text is dropped, so it leaves neither a highlight nor an
        // overwritten clipboard.
        if (text.empty()) {
            s.selection.reset();
            return;
        }
        s.selection->text = text;
        s.selection->complete = false;
        if (app.startup_config->autocopy_to_clipboard) copy_with_notice(app, text);
    }
    const auto painted = spans(app, buf, slot, false);
    namespace theme = ui::theme;
    const bool ansi = theme::is_ansi();
    const bool dark_ansi = ansi && theme::is_dark();
    const tui::Color bg = theme::selection_bg();
    const tui::Color fg = theme::registry::selection_fg();
    for (const auto& span : painted) {
        const auto* edge = buf.cell(r->area.x, span.row);
        const std::string_view marker = edge ? edge->symbol() : std::string_view{};
        const bool tool_row = marker == "\u23F5" || marker == "\u23F7" || marker == "\u25A0" || marker == "\u25A1";
        // The counter is wider than a 16-bit column because the end is inclusive: a 16-bit one
        // would wrap at 65535 and never pass it.
        for (unsigned c = span.first; c <= span.last; ++c) {
            tui::Cell* cell = buf.cell(static_cast<std::uint16_t>(c), span.row);
            if (!cell) continue;
            if (!tool_row) {
                cell->bg = bg;
                cell->fg = fg;
                continue;
            }
            cell->modifier = tui::Modifier{};
            // The marker and the cell after it keep the ordinary selection colours; with the
            // region at column 4 these are columns 4 and 5.
            if (c < unsigned{r->area.x} + 2) {
                cell->bg = bg;
                cell->fg = fg;
            } else if (!ansi) {
                cell->bg = bg;
                cell->fg = theme::blend(bg, theme::foreground(), 0.55f);
            } else if (dark_ansi) {
                cell->fg = tui::Color::rgb(0x6D, 0x49, 0xAB);
                cell->bg = tui::Color::rgb(0x9D, 0x65, 0xFF);
            } else {
                cell->fg = tui::Color::rgb(0x59, 0xAC, 0xCA);
                cell->bg = tui::Color::rgb(0x00, 0x83, 0xB2);
            }
        }
    }
}

}  // namespace qarv::selection
