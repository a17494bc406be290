/*
 * Picks the terminal's pointer shape from the mouse and selection state held in App and writes it
 * as an OSC 22 escape sequence. The path for a redraw starts at sync, which asks shape for the
 * current answer, compares it with shape_sent in the shared MouseState and emits only a change.
 * emit leaves shape_sent alone, so a caller that emits directly has to bring the record in line
 * itself.
 */
#include "mouse/pointer.hpp"

#include <algorithm>
#include <string>

#include "event_loop/app.hpp"
#include "selection/selection.hpp"
#include "subagents/subagents.hpp"
#include "terminal/osc_out.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "event_loop/view.hpp"

namespace qarv::pointer {

std::string_view name(Shape shape) {
    switch (shape) {
        case Shape::Pointer:
            return "pointer";
        case Shape::Text:
            return "text";
        case Shape::Grabbing:
            return "grabbing";
        case Shape::Default:
            break;
    }
    return "default";
}

std::string sequence(Shape shape) {
    std::string out = "\x1b]22;";
    out += name(shape);
    out += '\x07';
    return out;
}

// Scans the entries' half-open row ranges: one with first_row 5 and end_row 8 holds rows 5, 6 and
// 7. A cell outside the document region or a row that no entry holds gives false.
bool expandable_at(const app::App& app, std::uint16_t column, std::uint16_t row) {
    if (!app.selection->regions[ui::selection::region::kDocument].contains(column, row)) return false;
    const auto& rows = app.view->entry_rows;
    auto hit = std::find_if(rows.begin(), rows.end(),
                            [&](const app::EntryRow& e) { return row >= e.first_row && row < e.end_row; });
    if (hit == rows.end()) return false;
    return subagents::view::active_transcript(app).is_expandable(hit->entry_id);
}

// The checks run by priority: a held thumb or a running selection drag keeps its shape wherever
// the pointer goes, and the hovered cell counts only after them.
Shape shape(const app::App& app) {
    const auto& m = app.view->mouse;
    if (m.is_dragging_scrollbar()) return Shape::Grabbing;
    if (app.selection->drag) return Shape::Text;
    if (!m.hover) return Shape::Default;
    const std::uint16_t col = m.hover->x;
    const std::uint16_t row = m.hover->y;
    const auto target = m.regions.target_at(col, row);
    if (!target) return Shape::Default;
    switch (*target) {
        case ui::mouse::MouseTarget::Transcript:
        case ui::mouse::MouseTarget::WizardPanel:
            for (const auto& link : app.view->links) {
                if (link.covers(col, row)) return Shape::Pointer;
            }
            return expandable_at(app, col, row) ? Shape::Pointer : Shape::Default;
        case ui::mouse::MouseTarget::Toast:
            return Shape::Text;
        case ui::mouse::MouseTarget::Composer: {
            const tui::Rect& c = app.view->composer_rect;
            // The row test is strict, so the rectangle's top row is left out: with y 10 and height
            // 4, rows 11 to 13 get the I-beam.
            const bool inside = col >= c.x && col - c.x < c.width && row > c.y && row - c.y < c.height;
            return inside ? Shape::Text : Shape::Default;
        }
        case ui::mouse::MouseTarget::ProjectPicker: {
            if (m.regions.scrollbar_at(col, row)) return Shape::Default;
            const auto& picker = *app.project_picker;
            const tui::Position at{col, row};
            if (picker.field_area.contains(at) || picker.branch_area.contains(at)) return Shape::Text;
            // Tested before the document region, so the hand wins where both cover the cell.
            if (picker.selectable_index_at(col, row)) return Shape::Pointer;
            return app.selection->regions[ui::selection::region::kDocument].contains(col, row) ? Shape::Text
                                                                                          : Shape::Default;
        }
        case ui::mouse::MouseTarget::TrustFolders:
            if (m.regions.scrollbar_at(col, row)) return Shape::Default;
            return app.selection->regions[ui::selection::region::kDocument].contains(col, row) ? Shape::Text
                                                                                          : Shape::Default;
        default:
            return Shape::Default;
    }
}

void emit(Shape shape) { osc_out::write(sequence(shape)); }

void sync(app::App& app) {
    const Shape now = shape(app);
    if (now == app.view->mouse.shape_sent) return;
    app.view->mouse.shape_sent = now;
    emit(now);
}

// Writes nothing itself; with a stale record, sync could skip a shape the terminal still needs.
void reset_to_default(app::App& app) { app.view->mouse.shape_sent = Shape::Default; }

}  // namespace qarv::pointer
