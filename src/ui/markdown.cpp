#include "ui/markdown.hpp"

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <tuple>
#include <unordered_map>

#include "common/hash.hpp"
#include "common/utf8.hpp"
#include "tui/unicode.hpp"
#include "ui/highlight.hpp"
#include "ui/markdown/fence.hpp"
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

std::size_t PreparedMarkdown::retained_bytes() const { return retained_bytes(0, 0, 0, 0); }

namespace {

// The record and each cell's text live in a block with their two counts.
constexpr std::size_t kSharedBytes = 2 * sizeof(long) + links::kBlockBytes;

// What the cells [from, to) add to retained_bytes.
std::size_t cell_bytes(const std::vector<TableCell>& cells, std::size_t from, std::size_t to) {
    std::size_t n = 0;
    for (std::size_t i = from; i < std::min(to, cells.size()); ++i) {
        n += links::heap_bytes(cells[i].spans);
        if (cells[i].text) n += kSharedBytes + sizeof(std::string) + links::heap_bytes(*cells[i].text);
    }
    return n;
}

}  // namespace

std::size_t PreparedMarkdown::retained_bytes(std::size_t line, std::size_t cell, std::size_t target,
                                             std::size_t known) const {
    return kSharedBytes + sizeof(PreparedMarkdown) + lines.retained_bytes(line, target, known) +
           links::heap_bytes(cells) + cell_bytes(cells, cell, cells.size());
}

namespace {

// The block layout's state from one block to the next.
struct Layout {
    std::size_t drawn = 0;
    std::size_t previous_after = 0;
};

// Parses `source` and draws its blocks into `out` after those `layout` counts;
// returns the link targets it found (not yet in `out`).
std::vector<std::string> draw(std::string_view source, std::uint16_t width, const RenderOptions& options,
                              bool compact, Layout& layout, Out& out, parse::Continue* cont) {
    const std::size_t lead = options.widget ? 0 : 1;
    // Blocks are drawn as the parse finishes them and freed straight after.
    auto space = [&](const Block& block) {
        auto [before, after] = margins(block, options, compact, layout.drawn == 0);
        const std::size_t blanks = layout.drawn == 0 ? lead + before : std::max(layout.previous_after, before);
        for (std::size_t k = 0; k < blanks; ++k) out.lines.push(tui::Line());
        layout.previous_after = after;
        ++layout.drawn;
    };
    const parse::BlockSink block_sink = [&](Block&& block) {
        space(block);
        render::render_block(block, width, options, out);
    };
    const parse::TableSink table_sink = [&](const table_layout::Grid& grid) {
        space(Block(Table{}));
        table::render_table(grid, width, options.margin, out);
        ++out.tables;
    };
    const parse::PlainSink plain_sink = [&](std::string_view text, const tui::Style& style) {
        space(Block(Paragraph{}));
        render::render_plain_paragraph(text, style, width, options, out);
    };
    if (cont) return parse::parse(source, options.widget, block_sink, table_sink, plain_sink, *cont);
    return parse::parse(source, options.widget, block_sink, table_sink, plain_sink);
}

// Whether the lines [from, to) fit the width (see PreparedMarkdown::fits_width).
bool lines_fit(const std::vector<tui::Line>& lines, std::size_t from, std::size_t to, std::uint16_t width) {
    if (width == 0) return false;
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
    for (std::size_t i = from; i < std::min(to, lines.size()); ++i) {
        const auto& l = lines[i];
        // No character is wider than its UTF-8 bytes: a line of at most
        // `width` bytes fits without being measured.
        std::size_t bytes = 0;
        for (const auto& s : l.spans) bytes += s.content.size();
        if (bytes <= width) continue;
        std::size_t w = 0;
        for (const auto& s : l.spans) w += span_width(s.content);
        if (w > width) return false;
    }
    return true;
}

// Appends a fold of `text` to `out`: ASCII letters lower cased, ASCII white
// space left out, the characters beyond ASCII whose case folding is all ASCII
// as that, the other ones left out, the rest as it is. Two link labels that
// match (case folded, runs of white space as one) and hold no character left
// out fold alike, and the fold of a piece of a text is a piece of the text's
// fold. False when a character beyond ASCII was left out.
bool coarse_fold(std::string_view text, std::string& out) {
    bool whole = true;
    for (std::size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            if (b >= 'A' && b <= 'Z') {
                out.push_back(static_cast<char>(b - 'A' + 'a'));
            } else if (b != ' ' && (b < '\t' || b > '\r')) {
                out.push_back(static_cast<char>(b));
            }
            ++i;
            continue;
        }
        const auto d = utf8::decode(text, i);
        switch (d.valid ? d.cp : 0) {
            case 0xDF:
            case 0x1E9E: out += "ss"; break;
            case 0x17F: out += 's'; break;
            case 0x212A: out += 'k'; break;
            case 0xFB00: out += "ff"; break;
            case 0xFB01: out += "fi"; break;
            case 0xFB02: out += "fl"; break;
            case 0xFB03: out += "ffi"; break;
            case 0xFB04: out += "ffl"; break;
            case 0xFB05:
            case 0xFB06: out += "st"; break;
            default: whole = false;
        }
        i += d.len;
    }
    return whole;
}

// The labels of the link reference definitions `rest` may hold, folded in
// their brackets ("[" up to "]:"); false when one may match any text (it
// folds to nothing, or keeps a character the fold leaves out).
bool definition_labels(std::string_view rest, std::vector<std::string>& labels) {
    for (std::size_t at = rest.find("]:"); at != std::string_view::npos; at = rest.find("]:", at + 2)) {
        // A label begins after a "[" of the same paragraph: kept text ends a block.
        const std::size_t open = rest.rfind('[', at);
        if (open == std::string_view::npos) continue;
        std::string label;
        // The text after the last "[" is the end of the label (one may hold "\\[").
        label.push_back('[');
        if (!coarse_fold(rest.substr(open + 1, at - open - 1), label) || label.size() == 1) return false;
        label.push_back(']');
        labels.push_back(std::move(label));
    }
    return true;
}

// Whether `text` may use one of the folded labels: a use is the label in
// brackets, so one is a piece of its fold.
bool may_use(std::string_view text, const std::vector<std::string>& labels, std::string& folded) {
    folded.clear();
    coarse_fold(text, folded);
    return std::any_of(labels.begin(), labels.end(),
                       [&](const std::string& l) { return folded.find(l) != std::string::npos; });
}

// Goes back to the earlier place `k`.
void go_back(Continuation& c, std::size_t k) {
    const Continuation::Place place = c.earlier[k];
    static_cast<Kept&>(c) = place;
    c.definitions.resize(place.definitions);
    c.earlier.resize(k);
}

// Goes back to the earliest kept place after which a label of `rest`'s
// definitions may be used, of those that link otherwise than when the kept
// text was drawn; to the start when that is in the first piece. Returns what
// each label links to now (empty when the labels are not known).
std::vector<Continuation::Link> go_back_for_definitions(Continuation& c, std::string_view source,
                                                        std::string_view rest) {
    std::vector<std::string> labels;
    // The labels of the lines that may begin a definition, else of every "]:".
    const auto defined = parse::label_candidates(rest);
    bool known = defined.has_value();
    std::vector<Continuation::Link> now;
    if (known && c.source_end > 0) {
        // The kept definitions come first: the first definition of a label counts.
        const auto found = parse::destinations(*defined, c.definitions + std::string(rest));
        for (std::size_t i = 0; i < defined->size(); ++i) now.emplace_back(std::string((*defined)[i]), found[i]);
    }
    for (std::size_t i = 0; known && i < defined->size(); ++i) {
        if (!now.empty() && std::binary_search(c.links.begin(), c.links.end(), now[i])) continue;
        std::string& label = labels.emplace_back("[");
        known = coarse_fold((*defined)[i], label) && label.size() > 1;
        label.push_back(']');
    }
    std::sort(now.begin(), now.end());
    if (!known) {
        now.clear();
        labels.clear();
        if (!definition_labels(rest, labels)) {
            c = Continuation{};
            return now;
        }
    }
    if (labels.empty()) return now;
    std::string folded;
    std::size_t from = 0;
    for (std::size_t k = 0; k <= c.earlier.size(); ++k) {
        const std::size_t to = k < c.earlier.size() ? c.earlier[k].source_end : c.source_end;
        // A use lies inside one block, and places are between blocks.
        if (may_use(source.substr(from, to - from), labels, folded)) {
            if (k == 0) {
                c = Continuation{};
            } else {
                go_back(c, k - 1);
            }
            return now;
        }
        from = to;
    }
    return now;
}

// The hash of the first `end` bytes of `source`, chained from one earlier
// place to the next, so that keeping more hashes only the bytes after the
// last place (`from_last`: the bytes before it are those the places hashed).
std::uint64_t kept_hash(const Continuation& c, std::string_view source, std::size_t end, bool from_last) {
    if (end == 0) return 0;
    std::uint64_t h = 0;
    std::size_t from = 0;
    if (from_last && !c.earlier.empty()) {
        h = c.earlier.back().source_hash;
        from = c.earlier.back().source_end;
    } else {
        for (const auto& e : c.earlier) {
            h = hash::bytes(source.substr(from, e.source_end - from), h);
            from = e.source_end;
        }
    }
    return hash::bytes(source.substr(from, end - from), h);
}

}  // namespace

PreparedMarkdown prepare(std::string_view source, std::uint16_t width, RenderOptions options, bool compact) {
    Out out;
    Layout layout;
    for (auto& t : draw(source, width, options, compact, layout, out, nullptr)) out.lines.link(std::move(t));
    if (options.widget && layout.drawn != 0 && layout.previous_after != 0) out.lines.push(tui::Line());
    PreparedMarkdown p;
    p.fits_width = lines_fit(out.lines.lines(), 0, out.lines.len(), width);
    p.lines = std::move(out.lines);
    p.cells = std::move(out.cells);
    return p;
}

void prepare_continued(PreparedMarkdown& p, Continuation& c, std::string_view source, std::uint16_t width,
                       RenderOptions options) {
    // The code drawn so far outlives whatever the continuation forgets.
    std::shared_ptr<fence::Memo> code = std::move(c.code);
    if (!code) code = std::make_shared<fence::Memo>();
    struct Keep {
        Continuation& c;
        std::shared_ptr<fence::Memo>& code;
        ~Keep() { c.code = std::move(code); }
    } keep{c, code};
    if (c.source_end > source.size() || kept_hash(c, source, c.source_end, false) != c.source_hash) c = Continuation{};
    // A definition in the rest can turn earlier text into links: that is drawn again.
    std::vector<Continuation::Link> links;
    if (source.find("]:", c.source_end) != std::string_view::npos) {
        links = go_back_for_definitions(c, source, source.substr(c.source_end));
    }
    if (c.source_end == 0) {
        c = Continuation{};
        p = PreparedMarkdown{};
    }
    // What follows is drawn with these links.
    c.links = std::move(links);
    const std::string_view rest = source.substr(c.source_end);
    p.lines.truncate(c.lines, c.targets);
    if (p.cells.size() > c.cells) p.cells.resize(c.cells);

    // Where each document-level block of the rest began, and the layout then.
    struct Start {
        int line = 0;
        std::size_t lines = 0, cells = 0, tables = 0, targets = 0;
        Layout layout;
        bool settled = false;
        std::uint64_t plain = 0;  // code drawn plain for want of its grammar so far
    };
    std::vector<Start> starts;
    Out out;
    out.tables = c.tables;
    Layout layout{c.drawn, c.previous_after};
    const int context = static_cast<int>(std::count(c.definitions.begin(), c.definitions.end(), '\n'));
    const parse::NodeSink nodes = [&](int line, std::size_t targets, bool settled) {
        starts.push_back(Start{line - context, out.lines.len(), out.cells.size(), out.tables, targets, layout, settled,
                               highlight::plain_answers()});
    };
    std::uint64_t plain = highlight::plain_answers();
    parse::Continue cont{&nodes, context, {c.fence_char, c.fence_length}, false};
    std::vector<std::string> targets;
    const fence::Remembering remembering(*code);
    if (c.definitions.empty()) {
        targets = draw(rest, width, options, false, layout, out, &cont);
    } else {
        targets = draw(c.definitions + std::string(rest), width, options, false, layout, out, &cont);
    }
    for (auto& t : targets) out.lines.link(std::move(t));
    if (options.widget && layout.drawn != 0 && layout.previous_after != 0) out.lines.push(tui::Line());

    const std::size_t base_lines = p.lines.len();
    // Table cells name their lines from the start of the text.
    auto shifted = [&](std::uint16_t line) {
        return static_cast<std::uint16_t>(std::min<std::size_t>(line + base_lines, 65535));
    };
    for (auto& cell : out.cells) {
        cell.y = shifted(cell.y);
        cell.height = std::min<std::uint16_t>(cell.height, static_cast<std::uint16_t>(65535 - cell.y));
        for (auto& span : cell.spans) span.line = shifted(span.line);
    }
    p.lines.append(std::move(out.lines));
    p.cells.insert(p.cells.end(), std::make_move_iterator(out.cells.begin()), std::make_move_iterator(out.cells.end()));
    p.fits_width = c.fits && lines_fit(p.lines.lines(), c.lines, p.lines.len(), width);

    // The last block that began on a whole line after a blank one, with
    // everything before it drawn and closed, is where the next parse begins
    // (see prepare_continued in the header).
    if (cont.guarded) return;
    // Line starts of the rest, and the guard's fence before each line.
    std::vector<std::size_t> line_starts{0};
    std::vector<parse::Fence> fences{{c.fence_char, c.fence_length}};
    for (std::size_t at = rest.find('\n'); at != std::string_view::npos; at = rest.find('\n', at + 1)) {
        const std::size_t from = line_starts.back();
        fences.push_back(parse::fence_after(rest.substr(from, at - from), fences.back()));
        line_starts.push_back(at + 1);
    }
    auto settled = [&](const Start& s) {
        const auto line = static_cast<std::size_t>(s.line);
        // The line before is blank, and the block's first line has its line feed.
        if (line < 2 || line >= line_starts.size() || !s.settled) return false;
        const std::string_view before = rest.substr(line_starts[line - 2], line_starts[line - 1] - line_starts[line - 2]);
        return before.find_first_not_of(" \t\r\n") == std::string_view::npos;
    };
    const auto last = std::find_if(starts.rbegin(), starts.rend(), settled);
    if (last == starts.rend()) return;
    // The kept text moves on to that block, by way of blocks a place apart, so
    // that a definition further on draws again only from the place before its use.
    const std::size_t base_source = c.source_end, base_cells = c.cells, base_targets = c.targets;
    for (const Start& s : starts) {
        const bool final = &s == &*last;
        const auto line = static_cast<std::size_t>(s.line);
        if (!final && (!settled(s) || base_source + line_starts[line - 1] < c.source_end + Continuation::kPlaceBytes)) {
            continue;
        }
        const std::size_t to = base_source + line_starts[line - 1];
        const auto definitions = parse::definitions(source.substr(c.source_end, to - c.source_end));
        if (!definitions) break;
        const std::size_t last_place = c.earlier.empty() ? 0 : c.earlier.back().source_end;
        if (c.source_end - last_place >= Continuation::kPlaceBytes) c.earlier.push_back({c, c.definitions.size()});
        std::tie(c.fence_char, c.fence_length) = fences[line - 1];
        if (s.plain != plain && c.plain_from == SIZE_MAX) c.plain_from = c.source_end;
        plain = s.plain;
        c.source_end = to;
        c.source_hash = kept_hash(c, source, c.source_end, true);
        c.fits = c.fits && lines_fit(p.lines.lines(), c.lines, base_lines + s.lines, width);
        // What the newly kept lines, cells and targets add to retained_bytes.
        c.bytes += p.lines.element_bytes(c.lines, base_lines + s.lines, c.targets, base_targets + s.targets) +
                   cell_bytes(p.cells, c.cells, base_cells + s.cells);
        c.lines = base_lines + s.lines;
        c.cells = base_cells + s.cells;
        c.targets = base_targets + s.targets;
        c.tables = s.tables;
        c.drawn = s.layout.drawn;
        c.previous_after = s.layout.previous_after;
        c.definitions += *definitions;
        if (final) break;
    }
}

void forget_from(Continuation& c, std::size_t from) {
    if (c.source_end <= from) return;
    std::size_t k = c.earlier.size();
    while (k > 0 && c.earlier[k - 1].source_end > from) --k;
    if (k == 0) {
        c = Continuation{};
    } else {
        go_back(c, k - 1);
    }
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
