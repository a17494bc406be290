/*
 * Holds the painting helpers of the project picker: styles, text cutting, key help, one list row
 * and one edit field. Widths are display columns throughout, while positions in a field's text are
 * byte offsets. The text helpers take a width limit and hand back or carry on from the column
 * where the last piece ended, so pieces of different styles follow one another without being
 * measured first. `item` builds a row from fixed columns, and `field` settles its own scroll
 * offset before it draws.
 */
#include "ui/qarv_code_project/paint.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "composer/chat_input.hpp"
#include "tui/unicode.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::qarv_code_project::paint {

namespace paint_detail {

using Kind = qarv::qarv_code_project::Item::Kind;

// Fills in a background only where the style has none, so a caller's own choice is kept.
tui::Style on_background(tui::Style style) {
    if (!style.bg) style.bg = theme::background();
    return style;
}

tui::Color slot_color(std::size_t slot) { return theme::registry::active()[slot]; }

}  // namespace paint_detail

// ANSI themes use the DIM attribute; the others mix the foreground into the background instead. A
// missing colour falls back to the theme's, and the style's background stays as it was.
tui::Style dim(tui::Style style) {
    if (theme::is_ansi()) return style.add(tui::Modifier::DIM);
    const tui::Color bg = style.bg.value_or(theme::background());
    const tui::Color fg = style.fg.value_or(theme::foreground());
    style.fg = theme::blend(bg, fg, 0.66f);
    return style;
}

std::string printable(std::string_view text) {
    if (!tui::has_control(text)) return std::string(text);
    std::string out;
    // Drops whole graphemes that hold a control character, so a tab or line break in a name cannot
    // disturb the row.
    tui::for_each_grapheme(text, [&](std::string_view g) {
        if (!tui::has_control(g)) out += g;
    });
    return out;
}

std::string fit_to_width(std::string_view text, std::size_t width) {
    if (static_cast<std::size_t>(tui::display_width(text)) <= width) return std::string(text);
    std::string out;
    std::size_t used = 0;
    // One column is kept for the ellipsis: a text of 12 columns cut to 10 keeps at most 9 of its
    // own.
    const std::size_t room = width > 0 ? width - 1 : 0;
    tui::for_each_grapheme(text, [&](std::string_view g) {
        // `SIZE_MAX` marks the text as cut. Without it a narrow character could slip in after a
        // wide one that did not fit: at 8 of 9 columns a two-column character stops the copy, and
        // the result is 9 columns wide, not 10.
        if (used == SIZE_MAX) return;
        const auto w = static_cast<std::size_t>(std::max(0, tui::grapheme_width(g)));
        if (used + w > room) {
            used = SIZE_MAX;
            return;
        }
        used += w;
        out += g;
    });
    return out + "\u2026";
}

tui::Color action_color(tui::Color ansi, tui::Color dark, tui::Color light) {
    if (theme::is_ansi()) return ansi;
    return theme::is_dark() ? dark : light;
}

void text(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::string_view text, tui::Style style,
          std::size_t width) {
    buf.set_stringn(x, y, text, width, paint_detail::on_background(style));
}

void repository(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width, std::string_view label,
                bool form_shown) {
    const tui::Style plain = tui::Style{}.with_fg(theme::foreground()).with_bg(theme::background()).remove(
        tui::Modifier::DIM);
    const tui::Style prefix = form_shown ? plain : dim(plain);
    const auto end = buf.set_stringn(x, y, "Repository: ", width, prefix);
    // The columns already taken tell how much is left for the label; the test below keeps that
    // subtraction from wrapping.
    const std::size_t used = end.x - x;
    if (used < width) buf.set_stringn(end.x, y, label, width - used, plain);
}

void help(tui::Buffer& buf, std::uint16_t x, std::uint16_t y, std::size_t width,
          std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
    const tui::Style key = tui::Style{}
                               .with_fg(theme::primary())
                               .with_bg(theme::background())
                               .add(tui::Modifier::BOLD)
                               .remove(tui::Modifier::DIM);
    const tui::Style description = paint_detail::on_background(theme::muted_style());
    std::uint16_t column = x;
    for (const auto& [k, d] : pairs) {
        // Checked before the key and again before its text, since `width - used` is unsigned. The
        // help is cut at the width even in the middle of a pair.
        const std::size_t used = column - x;
        if (used >= width) return;
        column = buf.set_stringn(column, y, k, width - used, key).x;
        const std::size_t after = column - x;
        if (after >= width) return;
        column = buf.set_stringn(column, y, d, width - after, description).x;
    }
}

void item(tui::Buffer& buf, tui::Rect row, const State& state, std::size_t index, std::size_t label_width) {
    using paint_detail::Kind;
    if (!state.view || index >= state.items.size() || row.is_empty()) return;
    const auto& it = state.items[index];
    // A row that cannot be selected, though the index points at it, is drawn like any other.
    const bool selected = index == state.selection && it.selectable();
    // While the search field has the focus, the selected row gets a weaker look without bold, so
    // that it does not compete with the caret.
    const bool highlighted = selected && !state.search_focused;
    tui::Style style;
    if (highlighted) {
        style = tui::Style{}
                    .with_bg(paint_detail::slot_color(theme::slot::highlight_bg))
                    .with_fg(paint_detail::slot_color(theme::slot::highlight_fg))
                    .add(tui::Modifier::BOLD);
    } else if (selected) {
        const tui::Color bg = theme::is_ansi() ? theme::background()
                                               : theme::blend(theme::background(), theme::primary(), 76.0f / 255.0f);
        style = tui::Style{}.with_bg(bg).with_fg(theme::foreground()).remove(tui::Modifier::BOLD);
    } else {
        style = tui::Style{}.with_bg(theme::background()).with_fg(theme::foreground()).remove(tui::Modifier::BOLD);
    }
    style = style.remove(tui::Modifier::DIM);
    // Fills the full row first, so the band also covers the columns after the last text.
    if (selected) buf.set_style(row, style);
    const tui::Style detail = dim(style);

    if (it.kind == Kind::Header) {
        tui::Style header = style;
        if (!theme::is_ansi()) {
            const tui::Color toward = theme::is_dark() ? tui::Color::rgb(255, 255, 255) : tui::Color::rgb(0, 0, 0);
            // Every branch above sets a background, so it can be read here. The result is dimmed
            // once more below, which makes headers fainter than the details of the rows.
            header.fg = theme::blend(*style.bg, toward, 0.38f);
        }
        buf.set_stringn(row.x, row.y, it.text, row.width, dim(header));
        return;
    }

    const auto& view = *state.view;
    tui::Style label_style = style;
    if (it.kind == Kind::Unlink) {
        label_style.fg = action_color(tui::colors::Red, tui::Color::rgb(244, 0, 95), tui::Color::rgb(170, 55, 49));
    } else if (it.kind == Kind::Create && it.recommended) {
        label_style.fg = action_color(tui::colors::Cyan, tui::Color::rgb(88, 209, 235), tui::Color::rgb(0, 131, 178));
    }
    // True for the first project in the list, which is bold even when it is not selected. Each row
    // searches for it from the start of the list.
    const bool first_project = it.kind == Kind::Project &&
                               std::find_if(state.items.begin(), state.items.end(), [](const auto& i) {
                                   return i.kind == Kind::Project;
                               }) - state.items.begin() == static_cast<std::ptrdiff_t>(index);
    label_style = (highlighted || first_project) ? label_style.add(tui::Modifier::BOLD)
                                                 : label_style.remove(tui::Modifier::BOLD);

    std::string label = fit_to_width(printable(it.label(view)), label_width);
    const auto label_cols = static_cast<std::size_t>(tui::display_width(label));
    // Padded to the full label width so that the counts line up. This also fills the column that
    // is lost when a wide character did not fit before the ellipsis.
    if (label_cols < label_width) label.append(label_width - label_cols, ' ');

    // Eight columns are kept for the count in every kind of row, so with a label width of 28 the
    // detail starts at 28 + 3 + 8 + 3 = 42. "12 repos" fills them exactly; "100 repos" needs nine
    // and moves the detail by one.
    std::string count = "        ";
    std::string_view detail_text;
    // The index is checked against the view's projects; an item that points past them is drawn
    // without count and detail.
    if (it.kind == Kind::Project && it.index < view.state.projects.size()) {
        const std::size_t n = view.state.projects[it.index].repositories.size();
        count = fmt::format("{:<8}", fmt::format("{} {}", n, n == 1 ? "repo" : "repos"));
        detail_text = it.rank == 0 ? "Currently linked" : it.rank == 1 ? "Exact match found" : "Working repository found";
    } else if (it.kind == Kind::Create) {
        detail_text = it.recommended ? "recommended" : "repo-linked project";
    }
    // Only the highlighted row gives its gaps the detail style; elsewhere they carry just the
    // background.
    const tui::Style gap = highlighted ? detail : tui::Style{}.with_bg(*style.bg);

    const std::uint16_t end = row.right();
    std::uint16_t column = row.x;
    // Writes a part at the running column and moves on by what was drawn. Parts that start at or
    // after the row's end are dropped, and the last one is cut there.
    auto put = [&](std::string_view part, const tui::Style& s) {
        if (column >= end) return;
        column = buf.set_stringn(column, row.y, part, static_cast<std::size_t>(end - column), s).x;
    };
    put(label, label_style);
    put("   ", gap);
    put(count, detail);
    put("   ", gap);
    put(detail_text, detail);
}

void field(tui::Buffer& buf, tui::Rect area, Field& f, bool focused, bool cursor_on) {
    if (area.is_empty()) return;
    // Changes the field's offset, and has to run before `limit` is taken from it below.
    f.scroll_to_cursor(area.width);
    const bool ansi = theme::is_ansi();
    const tui::Style plain =
        tui::Style{}.with_fg(theme::foreground()).with_bg(theme::background()).remove(tui::Modifier::DIM);
    const tui::Style cursor_style =
        (ansi ? tui::Style{}.with_fg(tui::colors::Black).with_bg(tui::colors::Gray)
              : tui::Style{}.with_fg(theme::background()).with_bg(paint_detail::slot_color(theme::slot::cursor_bg)))
            .remove(tui::Modifier::DIM);
    const tui::Style selected_style = tui::Style{}
                                          .with_fg(theme::registry::selection_fg())
                                          .with_bg(paint_detail::slot_color(theme::slot::input_selection_bg))
                                          .remove(tui::Modifier::DIM);
    std::optional<std::pair<std::size_t, std::size_t>> range;
    // An unfocused field shows neither selection nor caret, though both remain stored in it.
    if (focused) range = utils::text_edit::selection_range(f.anchor, f.cursor, f.text);
    std::size_t left = 0;   // column of the current character's left edge
    std::uint16_t x = area.x;
    const std::size_t limit = f.scroll + area.width;
    std::size_t offset = 0;
    // Draws one character if it lies in the window and returns whether to go on. With offset 5 and
    // width 10 the window is columns 5 to 14 of the text: a character ending at 5 is skipped, one
    // ending at 16 stops the drawing. A two-column character at 4 and 5 ends at 6, so it is drawn
    // whole at the left edge.
    auto cell = [&](std::string_view g, std::size_t at) {
        const std::size_t w = qarv::qarv_code_project::field::cluster_width(g);
        const std::size_t right = left + w;
        const std::size_t start = left;
        left = right;
        if (right <= f.scroll && w > 0) return true;
        if (right > limit) return false;
        // A character without width is skipped only when it starts before the window; the test
        // above leaves it out because its right edge equals its left.
        if (w == 0 && start < f.scroll) return true;
        tui::Style s = plain;
        // The caret is tested first, so it stays visible inside a selection.
        if (focused && cursor_on && at == f.cursor) {
            s = cursor_style;
        } else if (range && at >= range->first && at < range->second) {
            s = selected_style;
        }
        x = buf.set_stringn(x, area.y, g, static_cast<std::size_t>(area.right() - x), s).x;
        return x < area.right();
    };
    bool going = true;
    tui::for_each_grapheme(f.text, [&](std::string_view g) {
        // The walk over the text cannot be ended early, so the flag skips the drawing of what is
        // left.
        if (going) going = cell(g, offset);
        // Counted in bytes, the unit in which `f.cursor` and the selection range are compared.
        offset += g.size();
    });
    // One blank cell after the text gives the caret a place when it stands at the end, and in an
    // empty field.
    if (going) cell(" ", f.text.size());
}

}  // namespace qarv::ui::qarv_code_project::paint
