/*
 * Draws notice entries, sending hook completions and plain notices down separate paths.
 * push_notice hands a hook's detail to push_hook_message whether or not the notice is local, and
 * draws any other notice as one coloured row if it is local.
 */
#include "ui/transcript/entry/notice.hpp"

#include <string>

#include "ui/theme/theme.hpp"
#include "ui/transcript/entry/bordered.hpp"
#include "ui/transcript/entry/status.hpp"
#include "utils/text.hpp"

namespace qarv::ui::transcript::entry::notice {

using tui::Line;
using tui::Span;

void push_notice(markdown::links::LinkedLines& lines, const server::types::NoticeEntry& notice,
                 std::uint16_t width, bool local, bool grouped) {
    // Tested before `local`, since a hook completion is drawn from either source.
    if (notice.detail && notice.detail->kind == "hook_completed") {
        push_hook_message(lines, *notice.detail, width, grouped);
        return;
    }
    if (!local) return;
    const tui::Style style = theme::text(notice.level == "error" ? theme::error() : theme::warning());
    // The single row is also the last one, hence the closing prefix. It is not wrapped to the
    // width.
    lines.push(Line(std::vector<Span>{Span(bordered::prefix(true), style), Span(status::unsplit(notice.message), style)}));
}

void push_hook_message(markdown::links::LinkedLines& lines, const server::types::NoticeDetail& detail,
                       std::uint16_t width, bool grouped) {
    // Without a hook name or content nothing is pushed, not even the blank line.
    if (!detail.hook_name || !detail.content) return;
    if (!grouped) lines.push(Line());
    // The warning look stands for each status other than "ok" and "error".
    std::string_view glyph = "⚠";
    tui::Color colour = theme::warning();
    if (detail.status == "ok") {
        glyph = "✓";
        colour = theme::success();
    } else if (detail.status == "error") {
        glyph = "✗";
        colour = theme::error();
    }
    const std::string text = "[" + *detail.hook_name + "] " + *detail.content;
    auto rows = utils::text::wrap_hard(text, width > 2 ? width - 2u : 0u);
    // The limit applies after wrapping, so it counts drawn rows: content that wraps to 5 rows
    // shows its first 3, with no mark for the rest.
    if (rows.size() > 3) rows.resize(3);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        Span lead = i == 0 ? Span(glyph, theme::text(colour)) : Span("  ");
        lines.push(Line(std::vector<Span>{std::move(lead), Span(" "), Span(std::move(rows[i]), theme::muted_style())}));
    }
}

}  // namespace qarv::ui::transcript::entry::notice
