/*
 * Draws the message input between two horizontal rules and answers cursor and scroll questions
 * from the same kind of row layout. A draw picks the prompt, lays the text out for the width,
 * chooses the first visible row and renders just the visible rows, each with offsets rebased to
 * its own start. Text offsets are bytes and ranges are half open. The helpers at the end rebuild
 * the layout from the input alone, so the width and height they are given have to match those of
 * the drawing for the results to agree.
 */
#include "ui/chat_input.hpp"

#include <algorithm>
#include <array>
#include <cmath>


#include "tui/unicode.hpp"
#include "tui/widgets.hpp"
#include "composer/tab_cells.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::chat_input {
namespace {

using tui::Modifier;
using tui::Span;
using tui::Style;

constexpr std::string_view kWordJoiner = "\u2060";
constexpr std::array<std::string_view, 8> kTranscribing = {"▏", "▎", "▍", "▌", "▋", "▊", "▉", "█"};
constexpr std::array<std::string_view, 8> kLevels = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// 0 for NaN and negative levels, 7 from 1 up.
std::size_t level_index(float level) {
    // Written as a negation so that NaN, for which the comparison is false, ends here too. Further
    // down, 0.3 gives floor(2.4) = 2.
    if (!(level > 0.0f)) return 0;
    if (level >= 1.0f) return 7;
    return std::min<std::size_t>(static_cast<std::size_t>(std::floor(level * 8.0f)), 7);
}

// The first match wins: a spinner hides the voice state, and both hide the mode marker.
std::string prompt_string(const DrawState& s) {
    if (s.spinner) return *s.spinner + " ";
    if (s.voice == VoiceState::Transcribing) return std::string(kTranscribing[s.voice_frame % 8]) + " ";
    if (s.voice == VoiceState::Recording) return std::string(kLevels[level_index(s.voice_level)]) + " ";
    return std::string(input_modes::marker(s.input.mode));
}

// Appends `text` in `style`, merging with the last span when the style matches.
void append(std::vector<Span>& spans, bool& open, std::string_view text, const Style& style) {
    // `open` is false until the first piece of text is added, so text does not merge into the
    // prompt or indent span, even in an equal style.
    if (open && spans.back().style == style) {
        spans.back().content += text;
    } else {
        spans.emplace_back(text, style);
        open = true;
    }
}

}  // namespace

// The first colour goes to the rules, the second to the agent's label.
std::pair<tui::Color, tui::Color> safety_colors(AgentSafety safety) {
    switch (safety) {
        case AgentSafety::Safe:
            return {theme::success(), theme::success()};
        case AgentSafety::Destructive:
            return {theme::warning(), theme::warning()};
        case AgentSafety::Yolo:
            return {theme::error(), theme::error()};
        case AgentSafety::Neutral:
            break;
    }
    return {theme::registry::active()[theme::slot::text_dim], theme::muted()};
}

std::vector<std::pair<std::size_t, std::size_t>> row_mentions(std::span<const mentions::Mention> spans,
                                                              const Row& row) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    for (const auto& m : spans) {
        // Keeps what overlaps and shifts it to the row: a mention at 8 to 14 in a row covering 10
        // to 20 becomes 0 to 4.
        if (m.start < row.end() && m.end > row.start)
            out.emplace_back(std::max(m.start, row.start) - row.start, std::min(m.end, row.end()) - row.start);
    }
    return out;
}

Style BodyStyles::at(std::size_t offset) const {
    for (const auto& [s, e] : mentions)
        if (s <= offset && offset < e) return mention;
    return text;
}

tui::Line render_body_line(const Row& row, const RowContext& ctx) {
    std::vector<Span> spans;
    if (row.index == 0) {
        spans.emplace_back(ctx.prompt, ctx.prompt_style);
    } else {
        spans.emplace_back("  ");
    }
    const std::size_t n = row.text.size();
    if (n == 0) spans.emplace_back(kWordJoiner);
    bool open = false;
    for (const auto& cell : tab_cells::cells(row.text, row.column)) {
        const Style* style = nullptr;
        Style chosen;
        // The cursor is tested first, so it stays visible inside a selection, and a selection
        // covers mention colours. It matches anywhere inside a cell, as a cell can hold more than
        // one byte.
        if (ctx.cursor && cell.offset <= *ctx.cursor && *ctx.cursor < cell.offset + cell.text.size()) {
            style = &ctx.cursor_style;
        } else if (ctx.selection && ctx.selection->first <= cell.offset && cell.offset < ctx.selection->second) {
            style = &ctx.selection_style;
        } else {
            chosen = ctx.styles.at(cell.offset);
            style = &chosen;
        }
        append(spans, open, cell.shown(), *style);
    }
    std::string_view hint = ctx.hint;
    // At the end of the row no cell carries the cursor, so it sits on the first character of the
    // hint ("h" of "help", with "elp" left in the hint style) or on an added blank.
    if (ctx.cursor && *ctx.cursor >= n) {
        if (!hint.empty()) {
            const std::size_t first = tui::next_grapheme_length(hint);
            spans.emplace_back(hint.substr(0, first), ctx.cursor_style);
            hint.remove_prefix(first);
        } else {
            spans.emplace_back(" ", ctx.cursor_style);
        }
    }
    if (!hint.empty()) spans.emplace_back(hint, ctx.hint_style);
    return tui::Line(std::move(spans));
}

std::optional<tui::Position> draw(const DrawState& state, tui::Buffer& buf, tui::Rect area) {
    // Also guards the `area.width - 1u` at the end, which needs a width of at least 1.
    if (area.width == 0 || area.height == 0) return std::nullopt;
    const auto& input = state.input;

    // The agent indicator in the top rule.
    tui::Color border = theme::registry::active()[theme::slot::text_dim];
    std::optional<tui::Line> title;
    if (state.agent) {
        const auto& a = *state.agent;
        tui::Color title_color;
        std::tie(border, title_color) = safety_colors(a.safety);
        title = tui::Line({Span(" " + a.label + " ", Style{}.with_fg(title_color)), Span("─", Style{}.with_fg(border))})
                    .aligned(tui::Alignment::Right);
    }
    tui::Block block;
    block.borders(tui::Borders::TOP | tui::Borders::BOTTOM)
        .border_type(tui::BorderType::Plain)
        .border_style(Style{}.with_fg(border))
        .padding(tui::Padding{0, 1, 0, 0});
    if (title) block.title(*title);

    const std::size_t cursor = utils::text_edit::clamp_offset(input.text, input.cursor);
    const std::string prompt = prompt_string(state);
    const Style prompt_style = Style{}.with_fg(tui::Color::hex(0xff8205)).add(Modifier::BOLD).remove(Modifier::DIM);
    const Style text_style = state.halted ? theme::muted_style() : theme::text(theme::foreground());
    const bool focused = !state.halted && (!state.queue_selected || state.queue_editing) && !state.subagents_focused;
    // Blinking hides only the painted cursor; the returned position goes by `focused`, so it is
    // still given in the off phase.
    const bool caret = focused && state.blink_visible;
    const auto selection = utils::text_edit::selection_range(input.selection_anchor, cursor, input.text);

    RowContext ctx;
    ctx.prompt = prompt;
    ctx.prompt_style = prompt_style;
    if (theme::is_ansi()) {
        ctx.cursor_style =
            Style{}.with_fg(tui::Color::reset()).with_bg(theme::input_cursor_bg()).add(Modifier::REVERSED);
    } else {
        ctx.cursor_style = Style{}.with_fg(theme::foreground()).with_bg(theme::input_cursor_bg());
    }
    ctx.selection_style = text_style.add(Modifier::REVERSED);
    ctx.hint_style = theme::muted_style();
    ctx.styles.text = text_style;
    ctx.styles.mention = state.halted ? text_style : theme::text(theme::tint(theme::primary()));
    const auto spans = input.mentions.spans_for(input.text);

    const ComposerLayout layout(input.text, prompt, cursor, area.width);
    const std::uint16_t h = area.height >= 2 ? static_cast<std::uint16_t>(area.height - 2) : 0;
    std::size_t first = input.scroll ? *input.scroll : layout.scroll(h);
    const std::size_t rows = std::min<std::size_t>(layout.row_count(), 65535);
    // Keeps a stored scroll from running past the text: 10 rows in a height of 4 allow at most 6.
    first = std::min(first, rows > h ? rows - h : 0);

    const std::size_t caret_row = layout.caret_row();
    const tui::Color band = theme::input_cursor_line_bg();
    // Painted before the text, which then goes on top; it leaves out the first two columns, so it
    // needs a width above 2.
    if (caret && !(band == theme::background()) && caret_row >= first && caret_row < first + h &&
        area.width > 2) {
        buf.set_style(tui::Rect{static_cast<std::uint16_t>(area.x + 2),
                                static_cast<std::uint16_t>(area.y + 1 + (caret_row - first)),
                                static_cast<std::uint16_t>(area.width - 2), 1},
                      Style{}.with_fg(theme::foreground()).with_bg(band));
    }

    // Only the shown rows are rendered: the paragraph would skip the rest.
    std::vector<tui::Line> lines;
    const std::size_t last = std::min(layout.row_count(), first + h);
    for (std::size_t i = first; i < last; ++i) {
        const Row row = layout.row_at(i);
        ctx.cursor = caret ? layout.caret_in(row) : std::nullopt;
        ctx.selection.reset();
        if (selection && selection->first < row.end() && selection->second > row.start) {
            // Clipped to the row and shifted: 5 to 25 over a row of 10 to 20 becomes 0 to 10.
            ctx.selection = std::pair{selection->first > row.start ? selection->first - row.start : 0,
                                      std::min(selection->second, row.end()) - row.start};
        }
        ctx.styles.mentions = row_mentions(spans, row);
        // The hint follows the end of the text, so rows that stop earlier get an empty one.
        ctx.hint = state.hint && row.end() == input.text.size() ? *state.hint : std::string();
        lines.push_back(render_body_line(row, ctx));
    }
    tui::Paragraph(tui::Text(std::move(lines))).block(block).render(area, buf);

    // When scrolled, the row that carries the prompt is out of view, so the prompt is written over
    // the indent of the top visible row. A height of 3 is the least that has a text row.
    if (area.height >= 3 && first != 0) buf.set_string(area.x, static_cast<std::uint16_t>(area.y + 1), prompt, prompt_style);

    if (!focused || caret_row < first || caret_row >= first + h) return std::nullopt;
    const std::size_t indent = caret_row == 0 ? static_cast<std::size_t>(tui::display_width(prompt)) : 2;
    const std::size_t column = indent + composer_layout::visual_position(layout.ranges(), input.text, cursor).column;
    // The column is capped at the last one of the area, so the position stays inside it; the 1
    // added to the row skips the top rule.
    return tui::Position{static_cast<std::uint16_t>(area.x + std::min<std::size_t>(column, area.width - 1u)),
                         static_cast<std::uint16_t>(area.y + 1 + (caret_row - first))};
}

ComposerLayout composer_layout(const qarv::chat_input::ChatInput& input, std::uint16_t width) {
    // Takes the mode marker as prompt, while draw may show a spinner or voice glyph.
    return ComposerLayout(input.text, input_modes::marker(input.mode),
                          utils::text_edit::clamp_offset(input.text, input.cursor), width);
}

std::optional<std::size_t> vertical_cursor(const qarv::chat_input::ChatInput& input, std::uint16_t width,
                                           bool down) {
    return composer_layout(input, width).vertical_offset(down);
}

std::size_t page_cursor(const qarv::chat_input::ChatInput& input, std::uint16_t width, std::uint16_t height,
                        bool down) {
    return composer_layout(input, width).page_cursor(height, down);
}

// Repeats the first-row choice of draw, so the two have to change together. `height` counts text
// rows, without the two rules that draw takes off. The cap of 65535 rows makes the result fit the
// return type.
std::uint16_t scroll(const qarv::chat_input::ChatInput& input, std::uint16_t width, std::uint16_t height) {
    const auto layout = composer_layout(input, width);
    const std::size_t first = input.scroll ? *input.scroll : layout.scroll(height);
    const std::size_t rows = std::min<std::size_t>(layout.row_count(), 65535);
    return static_cast<std::uint16_t>(std::min(first, rows > height ? rows - height : 0));
}

}  // namespace qarv::ui::chat_input
