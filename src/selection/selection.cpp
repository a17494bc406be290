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

bool is_slot(Surface s) { return static_cast<std::uint8_t>(s) < ui::selection::region::kSlots; }

// Inside the composer's text cells (its border and prompt left out).
bool in_composer(const app::App& app, std::uint16_t column, std::uint16_t row) {
    const tui::Rect& c = app.view->composer_rect;
    return c.width > 3 && c.height > 2 && column >= c.x + 2 && column < c.x + c.width - 1 && row >= c.y + 1 &&
           row < c.y + c.height - 1;
}

// The screen row of document row 0 for a point of `r` under `scroll`.
std::int32_t line_base(const ui::selection::region::Region& r, ScrollTarget scroll) {
    return scroll != ScrollTarget::None ? r.origin : std::int32_t{r.area.y};
}

void start_press(app::App& app, std::uint16_t column, std::uint16_t row) {
    auto& s = *app.selection;
    s.press = Press{true, column, row, false, s.chain.press(gesture::Clock::now(), column, row)};
}

// The step for a drag at `row` against a scrolling viewport.
std::int8_t step_for(const tui::Rect& vp, std::int64_t row) {
    if (vp.height == 0) return 0;
    const std::int64_t top = vp.y;
    const std::int64_t bottom = std::int64_t{vp.y} + vp.height - 1;
    if (row < top) return -3;
    if (row > bottom) return 3;
    if (row - top < 3) return static_cast<std::int8_t>(-3 + (row - top));
    if (bottom - row < 3) return static_cast<std::int8_t>(3 - (bottom - row));
    return 0;
}

// The rectangle the document slot's drag scrolls.
tui::Rect scroll_viewport(const app::App& app, const Selection& sel) {
    const auto& r = app.selection->regions[sel.slot];
    if (!r.content.is_empty()) return r.content;
    return app.view->transcript_viewport.rect;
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
        r.origin = it->rect.y;
    }
    if (r.area.is_empty()) return std::nullopt;
    return r;
}

}  // namespace

ui::selection::region::ScrollTarget press_with_padding(app::App& app, std::uint16_t column, std::uint16_t row, std::uint8_t slot,
                                        std::uint64_t owner, bool padding, bool composer) {
    auto& s = *app.selection;
    s.bottom_bar.reset();
    start_press(app, column, row);
    if (composer && in_composer(app, column, row)) {
        s.drag = Surface::Composer;
        s.selection.reset();
        composer::press(app, composer::clamped_offset(app, column, row));
        return ScrollTarget::None;
    }
    const ui::selection::region::Region& r = s.regions[slot];
    if (!r.selectable(column, row)) {
        bool counts = false;
        if (padding && ui::mouse::area_contains(r.area, column, row)) {
            const bool bar_column = r.scrollbar && column == r.area.x + r.area.width - 1;
            const bool bar_cell = bar_column && (r.scroll != ScrollTarget::TrustBody ||
                                                 (row >= r.content.y && row - r.content.y < r.content.height));
            counts = !bar_cell;
        }
        if (!counts) {
            s.drag.reset();
            s.selection.reset();
            return ScrollTarget::None;
        }
    }
    app.composer->selection_anchor.reset();
    s.drag = static_cast<Surface>(slot);
    s.drag_owner = owner;
    ScrollTarget scroll = r.scroll;
    if (scroll == ScrollTarget::None || !ui::mouse::area_contains(r.content, column, row)) scroll = ScrollTarget::None;
    const std::int32_t base = line_base(r, scroll);
    Selection sel;
    sel.slot = slot;
    sel.owner = owner;
    sel.scroll = scroll;
    sel.mode = s.press.mode;
    sel.anchor = sel.head = Point{column, std::int32_t{row} - base};
    if (slot == ui::selection::region::kDocument) sel.table = ui::selection::table::selection_at(app.view->table_cells, r.origin, column, row);
    s.selection = std::move(sel);
    return scroll;
}

void press_toast(app::App& app, std::uint16_t column, std::uint16_t row) {
    for (const auto& t : app.view->toast_rects) {
        if (!ui::mouse::area_contains(t.rect, column, row)) continue;
        ui::selection::region::Region& r = app.selection->regions[ui::selection::region::kToast];
        r = ui::selection::region::Region{};
        r.area = t.rect;
        r.origin = t.rect.y;
        app.view->selected_toast = t.id;
        press_with_padding(app, column, row, ui::selection::region::kToast, t.id, false, false);
        return;
    }
    app.selection->selection.reset();
    cancel_drag(app);
}

namespace bottom_bar {

void press(app::App& app, std::uint16_t column, std::uint16_t row) {
    auto& s = *app.selection;
    s.selection.reset();
    app.composer->selection_anchor.reset();
    start_press(app, column, row);
    s.drag = Surface::BottomBar;
    ui::bottom_bar::BarSelection bar;
    bar.anchor = bar.cursor = column;
    bar.granularity = s.press.mode == 2   ? ui::bottom_bar::Granularity::Lines
                      : s.press.mode == 1 ? ui::bottom_bar::Granularity::Words
                                          : ui::bottom_bar::Granularity::Characters;
    s.bottom_bar = bar;
}

}  // namespace bottom_bar

void drag(app::App& app, std::uint16_t column, std::uint16_t row) {
    auto& s = *app.selection;
    if (s.press.active && (column != s.press.column || row != s.press.row)) s.press.moved = true;
    if (s.drag == Surface::Composer) {
        composer::drag(app, column, row);
        completion_manager::refresh(app);
        return;
    }
    if (!s.drag || !is_slot(*s.drag) || !s.selection) return;
    Selection& sel = *s.selection;
    const ui::selection::region::Region& r = s.regions[sel.slot];
    const std::int32_t base = line_base(r, sel.scroll);
    const std::int32_t doc = std::int32_t{row} - base;
    if (sel.table) {
        if (row >= base) ui::selection::table::drag_to_document_point(app.view->table_cells, r.origin, *sel.table, column, doc);
    }
    sel.head = Point{column, doc};
    sel.step = sel.scroll == ScrollTarget::None ? 0 : step_for(scroll_viewport(app, sel), row);
}

bool is_auto_scrolling(const app::App& app) {
    const auto& s = *app.selection;
    return s.drag && is_slot(*s.drag) && s.selection && s.selection->step != 0;
}

bool auto_scroll(app::App& app) {
    auto& s = *app.selection;
    if (!s.selection) return false;
    Selection& sel = *s.selection;
    if (sel.table && sel.scroll != ScrollTarget::None) {
        const auto& r = s.regions[sel.slot];
        if (auto head_row = ui::selection::table::head_screen_row(app.view->table_cells, r.origin, *sel.table)) {
            sel.step = step_for(scroll_viewport(app, sel), *head_row);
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
    if (after == before) {
        sel.step = 0;
        return false;
    }
    app.view->scroll_target = app.view->scroll_offset = after;
    const std::int32_t moved = utils::scroll::clamp_i32(std::int64_t{after} - std::int64_t{before});
    // The content moved down by `moved` rows: the row under the pointer is that many rows earlier.
    sel.head.row -= moved;
    if (sel.table) {
        auto& r = s.regions[sel.slot];
        ui::selection::table::drag_to_document_point(app.view->table_cells, r.origin + moved, *sel.table, sel.head.column,
                                      sel.head.row);
    }
    return true;
}

std::uint8_t release(app::App& app) {
    auto& s = *app.selection;
    if (s.selection) s.selection->step = 0;
    const std::optional<Surface> target = std::exchange(s.drag, std::nullopt);
    const Press press = std::exchange(s.press, Press{});
    if (press.moved && press.mode != 0) s.chain.reset();
    if (!target) {
        s.selection.reset();
        return 2;
    }
    if (is_slot(*target)) {
        if (s.selection && (s.selection->anchor != s.selection->head || s.selection->mode != 0)) {
            s.selection->complete = true;
            return 0;
        }
        s.selection.reset();
        return press.moved ? 2 : 1;
    }
    if (*target == Surface::Composer) {
        s.composer_anchor.reset();
        auto& input = *app.composer;
        const auto range = utils::text_edit::selection_range(input.selection_anchor, input.cursor, input.text);
        if (!range) {
            input.selection_anchor.reset();
            return 0;
        }
        // The composer keeps its selection between its anchor and the cursor.
        if (app.startup_config->autocopy_to_clipboard)
            copy_with_notice(app, mentions::expand_range(input.text, input.mentions.spans_for(input.text),
                                                         range->first, range->second));
        return 0;
    }
    if (!s.bottom_bar) return 2;
    if (press.mode == 0 && s.bottom_bar->anchor == s.bottom_bar->cursor) {
        s.bottom_bar.reset();
        return 2;
    }
    s.bottom_bar->copy_pending = true;
    return 0;
}

void cancel_drag(app::App& app) {
    auto& s = *app.selection;
    s.drag.reset();
    s.press = Press{};
    s.bottom_bar.reset();
    if (s.selection) s.selection->step = 0;
}

void clear_region(app::App& app, std::uint8_t slot, std::uint64_t owner) {
    auto& s = *app.selection;
    const bool ours = s.selection && s.selection->slot == slot && (slot != ui::selection::region::kToast || s.selection->owner == owner);
    if (ours) s.selection.reset();
    if (s.drag && static_cast<std::uint8_t>(*s.drag) == slot && (slot != ui::selection::region::kToast || s.drag_owner == owner))
        cancel_drag(app);
}

void scrolled(app::App& app) {
    app.composer->selection_anchor.reset();
    if (app.selection->drag == Surface::Composer) app.selection->drag.reset();
}

std::vector<ui::selection::Span> spans(const app::App& app, const tui::Buffer& buf, std::uint8_t slot, bool for_copy) {
    const auto& s = *app.selection;
    if (!s.selection || s.selection->slot != slot) return {};
    const Selection& sel = *s.selection;
    auto r = live_region(app, sel);
    if (!r) return {};
    tui::Rect area = r->area;
    if (r->scrollbar && area.width > 0) --area.width;
    if (sel.table) return ui::selection::table::screen_spans(app.view->table_cells, r->origin, *sel.table, sel.mode, area);
    flow::Selection fs;
    fs.anchor = sel.anchor;
    fs.head = sel.head;
    fs.origin = line_base(*r, sel.scroll);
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
    if (app.trust_folders->details) return std::nullopt;
    // The transcript's selected rows drawn off screen, so rows scrolled out of
    // view are copied too.
    auto slice = app::transcript_selection_slice(app);
    if (!slice) return std::nullopt;
    // Buffer row j holds document row first + j.
    const tui::Rect area = slice->buffer.area();
    const std::int64_t first = slice->first_row;
    const std::int64_t rows = area.height;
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
        for (unsigned c = span.first; c <= span.last; ++c) {
            tui::Cell* cell = buf.cell(static_cast<std::uint16_t>(c), span.row);
            if (!cell) continue;
            if (!tool_row) {
                cell->bg = bg;
                cell->fg = fg;
                continue;
            }
            cell->modifier = tui::Modifier{};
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
