#include "ui/markdown.hpp"

#include <algorithm>
#include <unordered_map>

#include "tui/unicode.hpp"
#include "ui/markdown/parse.hpp"
#include "ui/markdown/render.hpp"
#include "ui/markdown/table.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown {

Block::~Block() {
    auto* list = std::get_if<List>(&v);
    if (!list || list->items.empty()) return;
    // Take every nested item out before it is destroyed, so freeing a deep
    // list is a loop, not one call per level.
    std::vector<Item> pending = std::move(list->items);
    while (!pending.empty()) {
        Item item = std::move(pending.back());
        pending.pop_back();
        for (auto& b : item.blocks) {
            if (auto* nested = std::get_if<List>(&b.v)) {
                for (auto& i : nested->items) pending.push_back(std::move(i));
                nested->items.clear();
            }
        }
    }
}

std::pair<std::size_t, std::size_t> margins(const Block& block, const RenderOptions& options, bool compact,
                                            bool first) {
    if (compact && first) return {0, 0};
    return std::visit(
        [&](const auto& b) -> std::pair<std::size_t, std::size_t> {
            using T = std::decay_t<decltype(b)>;
            if constexpr (std::is_same_v<T, Heading>) {
                if (compact) return {0, 0};
                return {b.level <= 2 ? 2 : 1, 1};
            } else if constexpr (std::is_same_v<T, Code>) {
                return theme::is_ansi() ? std::pair<std::size_t, std::size_t>{0, 0}
                                        : std::pair<std::size_t, std::size_t>{1, 1};
            } else if constexpr (std::is_same_v<T, Quote>) {
                return {1, 1};
            } else if constexpr (std::is_same_v<T, Rule>) {
                return {options.widget ? 0 : 1, 1};
            } else {
                return {0, 1};
            }
        },
        block.v);
}

std::size_t PreparedMarkdown::retained_bytes() const {
    std::size_t n = 104 + lines.retained_bytes() + 72 * cells.capacity();
    for (const auto& c : cells) {
        n += 24 * c.spans.capacity();
        if (c.text) n += c.text->size();
    }
    return n;
}

PreparedMarkdown prepare(std::string_view source, std::uint16_t width, RenderOptions options, bool compact) {
    Out out;
    const std::size_t lead = options.widget ? 0 : 1;
    std::size_t drawn = 0;
    std::size_t previous_after = 0;
    // Blocks are drawn as the parse finishes them and freed straight after.
    auto space = [&](const Block& block) {
        auto [before, after] = margins(block, options, compact, drawn == 0);
        const std::size_t blanks = drawn == 0 ? lead + before : std::max(previous_after, before);
        for (std::size_t k = 0; k < blanks; ++k) out.lines.push(tui::Line());
        previous_after = after;
        ++drawn;
    };
    const parse::BlockSink draw = [&](Block&& block) {
        space(block);
        render::render_block(block, width, options, out);
    };
    const parse::TableSink draw_table = [&](const table_layout::Grid& grid) {
        space(Block(Table{}));
        table::render_table(grid, width, options.margin, out);
        ++out.tables;
    };
    const parse::PlainSink draw_plain = [&](std::string_view text, const tui::Style& style) {
        space(Block(Paragraph{}));
        render::render_plain_paragraph(text, style, width, options, out);
    };
    for (auto& t : parse::parse(source, options.widget, draw, draw_table, draw_plain)) out.lines.link(std::move(t));
    if (options.widget && drawn != 0 && previous_after != 0) out.lines.push(tui::Line());
    PreparedMarkdown p;
    p.fits_width = width != 0;
    if (p.fits_width) {
        // Borders and rules repeat from line to line: each distinct text is measured once.
        std::unordered_map<std::string_view, std::size_t> measured;
        auto span_width = [&](const std::string& s) -> std::size_t {
            if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
                return s.size();
            }
            auto [at, added] = measured.try_emplace(s, 0);
            if (added) at->second = static_cast<std::size_t>(tui::display_width(s));
            return at->second;
        };
        for (const auto& l : out.lines.lines()) {
            // No character is wider than its UTF-8 bytes: a line of at most
            // `width` bytes fits without being measured.
            std::size_t bytes = 0;
            for (const auto& s : l.spans) bytes += s.content.size();
            if (bytes <= width) continue;
            std::size_t w = 0;
            for (const auto& s : l.spans) w += span_width(s.content);
            if (w > width) {
                p.fits_width = false;
                break;
            }
        }
    }
    p.lines = std::move(out.lines);
    p.cells = std::move(out.cells);
    return p;
}

std::vector<tui::Line> render_widget(std::string_view source, std::uint16_t width) {
    return prepare(source, width, WIDGET_OPTIONS, false).lines.lines();
}

std::vector<tui::Line> command_result(std::string_view source, std::uint16_t width) {
    return prepare(source, width, TRANSCRIPT_OPTIONS, true).lines.lines();
}

LinkedLines guttered(std::string_view source, std::uint16_t width, tui::Color gutter) {
    LinkedLines lines = prepare(source, width > 2 ? static_cast<std::uint16_t>(width - 2) : 0, GUTTER_OPTIONS, false).lines;
    auto blank = [](const tui::Line& l) { return text::is_blank(l.spans); };
    const auto& all = lines.lines();
    std::size_t first = 0;
    while (first < all.size() && blank(all[first])) ++first;
    std::size_t end = all.size();
    while (end > first && blank(all[end - 1])) --end;
    lines.retain([&](std::size_t i, const tui::Line& l) {
        if (i < first || i >= end) return false;
        return !(i == first + 1 && blank(l));
    });
    const tui::Style bar = tui::Style{}.with_fg(gutter);
    lines.prefix([&](std::size_t) { return tui::Span("\xE2\x94\x83 ", bar); });
    return lines;
}

}  // namespace qarv::ui::markdown
