#include "ui/markdown/parse.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>

#include "common/utf8.hpp"
#include "tui/unicode.hpp"
#include "ui/markdown/autolink.hpp"
#include "ui/markdown/fence.hpp"
#include "ui/markdown/parse_arena.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown::parse {
namespace {

// Texts at least this long leave the inline buffer without a copy.
constexpr std::size_t kHandOver = 256;

struct ListFrame {
    std::optional<std::uint64_t> start;
    std::vector<Item> items;
};
struct ItemFrame {
    Item item;
    std::size_t quote_depth = 0;  // block quotes open when the item began
};
using Frame = std::variant<ListFrame, ItemFrame>;

struct TableB {
    std::vector<Row> header;
    std::vector<std::vector<Row>> rows;
    std::vector<Row> current;
    bool in_header = false;
    // A table drawn as it ends leaves its cells' characters in the
    // document-level buffer from `base` on and records each cell's range.
    using Range = std::pair<std::size_t, std::size_t>;
    bool in_place = false;
    std::size_t base = 0;
    std::vector<Range> header_ranges;
    std::vector<std::vector<Range>> row_ranges;
    std::vector<Range> current_ranges;
};

class Builder {
public:
    Builder(std::string_view source, bool widget, const BlockSink* sink, const TableSink* table_sink,
            const PlainSink* plain_sink)
        : source_(source), widget_(widget), sink_(sink), table_sink_(table_sink), plain_sink_(plain_sink) {
        styles_.push_back(tui::Style{}.with_fg(theme::foreground()));
    }

    void enter(cmark_node* node);
    void leave(cmark_node* node);
    std::size_t target_count() const { return targets_.size(); }
    // Everything so far is drawn and nothing is open.
    bool settled() const {
        return frames_.empty() && inline_.empty() && !plain_ && plain_text_.empty() && styles_.size() == 1 &&
               !link_ && saved_links_.empty() && quote_depth_ == 0 && quote_marks_.empty() && !table_;
    }
    Document finish() && { return Document{std::move(blocks_), std::move(targets_)}; }

private:
    const tui::Style& top() const { return styles_.back(); }
    void push_style(tui::Style s) { styles_.push_back(s); }
    void pop_style() {
        if (styles_.size() > 1) styles_.pop_back();
    }

    ItemFrame* innermost_item() {
        if (frames_.empty()) return nullptr;
        return std::get_if<ItemFrame>(&frames_.back());
    }
    Row& buffer() {
        if (auto* item = innermost_item()) return item->item.text;
        return inline_;
    }
    // A paragraph that continues the innermost item's own text.
    bool own_item_text() {
        auto* item = innermost_item();
        return item && item->item.blocks.empty() && item->quote_depth == quote_depth_;
    }
    Row take_from(std::size_t mark) {
        Row& b = buffer();
        if (mark >= b.size()) return {};
        if (mark == 0 && b.size() >= kHandOver) {
            // A long text is handed over whole; a buffer given back by the drawing takes its place.
            Row out = std::move(b);
            b = std::move(spare_);
            b.clear();
            spare_ = Row();
            return out;
        }
        Row out(b.begin() + static_cast<std::ptrdiff_t>(mark), b.end());
        b.resize(mark);
        return out;
    }
    void push_block(Block block) {
        if (auto* item = innermost_item()) {
            item->item.blocks.push_back(std::move(block));
        } else {
            if (sink_) {
                (*sink_)(std::move(block));
                recycle(block);
            } else {
                blocks_.push_back(std::move(block));
            }
        }
    }
    // Keeps the largest text buffer of a drawn block for the next block's text.
    void recycle(Block& block) {
        Row* text = nullptr;
        if (auto* p = std::get_if<Paragraph>(&block.v)) text = &p->text;
        if (auto* q = std::get_if<Quote>(&block.v)) text = &q->text;
        if (auto* h = std::get_if<Heading>(&block.v)) text = &h->text;
        if (text && text->capacity() > spare_.capacity()) spare_ = std::move(*text);
    }
    // A plain paragraph keeps its text as bytes while every character fits;
    // the first one that does not turns the bytes into styled characters.
    bool stays_plain(const tui::Style& style, const std::optional<std::size_t>& link) {
        if (!plain_) return false;
        if (!link && style == plain_style_) return true;
        unplain();
        return false;
    }
    void unplain() {
        if (!plain_) return;
        plain_ = false;
        inline_.reserve(inline_.size() + plain_text_.size());
        for (char c : plain_text_) inline_.push_back(StyledChar{static_cast<unsigned char>(c), plain_style_, std::nullopt});
        plain_text_.clear();
    }
    void append(char32_t ch, const tui::Style& style, std::optional<std::size_t> link) {
        if (ch != U'\n' && text::is_control(ch)) return;
        if ((ch == U'\n' || (ch >= 0x20 && ch < 0x7F)) && stays_plain(style, link)) {
            plain_text_.push_back(static_cast<char>(ch));
            return;
        }
        unplain();
        buffer().push_back(StyledChar{ch, style, link});
    }
    void append_text(std::string_view s, const tui::Style& style, std::optional<std::size_t> link) {
        for (std::size_t i = 0; i < s.size();) {
            const auto byte = static_cast<unsigned char>(s[i]);
            if (byte >= 0x20 && byte < 0x7F) {
                // A run of printable ASCII: one record copied along the run, then its characters.
                std::size_t j = i + 1;
                while (j < s.size() && static_cast<unsigned char>(s[j]) >= 0x20 && static_cast<unsigned char>(s[j]) < 0x7F) ++j;
                if (stays_plain(style, link)) {
                    plain_text_.append(s.substr(i, j - i));
                    i = j;
                    continue;
                }
                Row& b = buffer();
                const std::size_t at = b.size();
                b.insert(b.end(), j - i, StyledChar{0, style, link});
                for (std::size_t k = i; k < j; ++k) b[at + (k - i)].ch = static_cast<unsigned char>(s[k]);
                i = j;
                continue;
            }
            const auto d = utf8::decode(s, i);
            append(d.cp, style, link);
            i += d.len;
        }
    }
    std::size_t add_target(const char* url) {
        targets_.emplace_back(url ? url : "");
        return targets_.size() - 1;
    }
    tui::Style link_style() const { return top().with_fg(theme::md_link()).add(tui::Modifier::UNDERLINED); }

    void text(std::string_view literal);
    void inline_code(std::string_view literal);
    void code_block(cmark_node* node);
    void start_table(cmark_node* node);
    std::size_t source_bytes(cmark_node* node);
    // The bytes from the start of the first source line a node spans to the end of its last.
    std::pair<std::size_t, std::size_t> source_range(cmark_node* node);
    void end_table();

    std::string_view source_;
    std::vector<std::size_t> line_starts_;  // byte offset of every source line, once a table needs them
    bool widget_;
    const BlockSink* sink_;  // takes the document's blocks as they end, when set
    const TableSink* table_sink_;  // takes the document's tables as they end, when set
    const PlainSink* plain_sink_;  // takes the document's plain paragraphs as they end, when set
    bool plain_ = false;  // the open paragraph's text is in plain_text_
    std::string plain_text_;
    tui::Style plain_style_;
    std::vector<tui::Style> styles_;
    std::vector<Block> blocks_;
    Row inline_;
    Row spare_;
    std::vector<Frame> frames_;
    std::optional<std::size_t> link_;
    std::vector<std::optional<std::size_t>> saved_links_;
    std::vector<std::string> targets_;
    std::size_t quote_depth_ = 0;
    std::vector<std::size_t> quote_marks_;
    std::size_t leaf_mark_ = 0;
    std::optional<TableB> table_;
};

enum class Ext { None, Table, Row, Cell, Strike };

Ext ext_of(cmark_node* node) {
    const char* t = cmark_node_get_type_string(node);
    if (!t) return Ext::None;
    if (std::strcmp(t, "table") == 0) return Ext::Table;
    if (std::strcmp(t, "table_row") == 0 || std::strcmp(t, "table_header") == 0) return Ext::Row;
    if (std::strcmp(t, "table_cell") == 0) return Ext::Cell;
    if (std::strcmp(t, "strikethrough") == 0) return Ext::Strike;
    return Ext::None;
}

// True when the text holds a character code drops: a C0 control other than
// tab and line feed, DEL, a C1 control (U+0080..U+009F, 0xC2 0x80..0x9F in
// UTF-8), or a byte that is not valid UTF-8 (decoded as a replacement).
bool has_dropped_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x20 && b < 0x7F) continue;
        if (b == '\t' || b == '\n') continue;
        if (b < 0x80) return true;  // other C0 controls and DEL
        const auto d = utf8::decode(s, i);
        if (!d.valid || (d.cp >= 0x80 && d.cp <= 0x9F)) return true;
        i += d.len - 1;
    }
    return false;
}

void Builder::text(std::string_view literal) {
    std::string collapsed = text::collapse_ws(literal);
    if (link_) {
        append_text(collapsed, top(), link_);
        return;
    }
    // Every detected address holds a dot or a "scheme:" prefix.
    if (collapsed.find('.') == std::string::npos && collapsed.find(':') == std::string::npos) {
        append_text(collapsed, top(), std::nullopt);
        return;
    }
    for (auto& [segment, href] : autolink::split(collapsed)) {
        if (href) {
            targets_.push_back(std::move(*href));
            append_text(segment, link_style(), targets_.size() - 1);
        } else {
            append_text(segment, top(), std::nullopt);
        }
    }
}

void Builder::inline_code(std::string_view literal) {
    unplain();
    tui::Style s = top();
    if (widget_) {
        auto [fg, bg] = theme::md_widget_code_inline();
        s = s.with_fg(fg).with_bg(bg);
    } else {
        s = s.with_fg(theme::md_code_inline()).add(tui::Modifier::BOLD);
    }
    for (char32_t c : text::decode(literal)) {
        if (c == U'\t' || c == U'\n') c = U' ';
        if (text::is_control(c)) continue;
        buffer().push_back(StyledChar{c, s, link_});
    }
}

void Builder::code_block(cmark_node* node) {
    const char* lit = cmark_node_get_literal(node);
    const std::string_view literal = lit ? lit : "";
    std::string code;
    if (has_dropped_control(literal)) {
        for (char32_t c : text::decode(literal)) {
            if ((c != U'\t' && c != U'\n') && text::is_control(c)) continue;
            tui::append_utf8(code, c);
        }
    } else {
        // The parser hands over valid UTF-8: without a control to drop it is the code as it stands.
        code.assign(literal);
    }
    while (!code.empty() && code.back() == '\n') code.pop_back();
    int length = 0, offset = 0;
    char fence_char = 0;
    const bool fenced = cmark_node_get_fenced(node, &length, &offset, &fence_char) != 0;
    const char* info = cmark_node_get_fence_info(node);
    const std::string language = fence::lang(fenced, info ? info : "");
    // A block that reaches the end of the source may still grow.
    push_block(Code{fence::lines(code, language, source_range(node).second < source_.size())});
}

// The bytes of the source lines a node spans.
std::size_t Builder::source_bytes(cmark_node* node) {
    const auto [from, to] = source_range(node);
    return to > from ? to - from : 0;
}

std::pair<std::size_t, std::size_t> Builder::source_range(cmark_node* node) {
    if (line_starts_.empty()) {
        line_starts_.push_back(0);
        for (std::size_t at = source_.find('\n'); at != std::string_view::npos; at = source_.find('\n', at + 1))
            line_starts_.push_back(at + 1);
        line_starts_.push_back(source_.size());
    }
    const auto last = line_starts_.size() - 1;
    const auto first_line = static_cast<std::size_t>(std::max(cmark_node_get_start_line(node), 1)) - 1;
    const auto end_line = static_cast<std::size_t>(std::max(cmark_node_get_end_line(node), 1));
    return {line_starts_[std::min(first_line, last)], line_starts_[std::min(end_line, last)]};
}

void Builder::start_table(cmark_node* node) {
    table_.emplace();
    if (table_sink_ && sink_ && !innermost_item()) {
        table_->in_place = true;
        table_->base = inline_.size();
        // The cells' characters stay in the buffer until the table ends: room
        // for as many as the table has source bytes, so the buffer grows once.
        inline_.reserve(inline_.size() + source_bytes(node));
    }
}

void Builder::end_table() {
    if (!table_) return;
    if (!table_->in_place) {
        push_block(Table{std::move(table_->header), std::move(table_->rows)});
        table_.reset();
        return;
    }
    const RowView chars(inline_);
    auto view = [&](const TableB::Range& r) { return chars.subspan(r.first, r.second - r.first); };
    table_layout::Grid grid;
    grid.header.reserve(table_->header_ranges.size());
    for (const auto& r : table_->header_ranges) grid.header.push_back(view(r));
    grid.rows.reserve(table_->row_ranges.size());
    for (const auto& row : table_->row_ranges) {
        auto& cells = grid.rows.emplace_back();
        cells.reserve(row.size());
        for (const auto& r : row) cells.push_back(view(r));
    }
    (*table_sink_)(grid);
    inline_.resize(table_->base);
    table_.reset();
}

void Builder::enter(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH: {
            Row& b = buffer();
            if (own_item_text() && !b.empty()) b.push_back(StyledChar{U'\n', styles_.front(), std::nullopt});
            leaf_mark_ = b.size();
            if (plain_sink_ && sink_ && !innermost_item() && quote_depth_ == 0 && !table_) {
                plain_ = true;
                plain_style_ = top();
                plain_text_.clear();
            }
            return;
        }
        case CMARK_NODE_HEADING: {
            int level = std::clamp(cmark_node_get_heading_level(node), 1, 6);
            auto [fg, modifier] = theme::md_heading(level);
            push_style(tui::Style{}.with_fg(fg).add(modifier));
            leaf_mark_ = buffer().size();
            return;
        }
        case CMARK_NODE_BLOCK_QUOTE:
            ++quote_depth_;
            quote_marks_.push_back(buffer().size());
            return;
        case CMARK_NODE_CODE_BLOCK:
            code_block(node);
            return;
        case CMARK_NODE_LIST: {
            ListFrame f;
            if (cmark_node_get_list_type(node) == CMARK_ORDERED_LIST) {
                f.start = static_cast<std::uint64_t>(std::max(cmark_node_get_list_start(node), 0));
            }
            frames_.emplace_back(std::move(f));
            return;
        }
        case CMARK_NODE_ITEM:
            frames_.emplace_back(ItemFrame{Item{}, quote_depth_});
            return;
        case CMARK_NODE_EMPH:
            push_style(top().add(tui::Modifier::ITALIC));
            return;
        case CMARK_NODE_STRONG:
            push_style(top().add(tui::Modifier::BOLD));
            return;
        case CMARK_NODE_LINK:
            saved_links_.push_back(link_);
            link_ = add_target(cmark_node_get_url(node));
            push_style(link_style());
            return;
        case CMARK_NODE_IMAGE: {
            saved_links_.push_back(link_);
            std::size_t idx = link_ ? *link_ : add_target(cmark_node_get_url(node));
            push_style(link_style());
            append_text("\xF0\x9F\x96\xBC  ", top(), idx);
            link_ = idx;
            return;
        }
        case CMARK_NODE_TEXT: {
            const char* lit = cmark_node_get_literal(node);
            text(lit ? lit : "");
            return;
        }
        case CMARK_NODE_CODE: {
            const char* lit = cmark_node_get_literal(node);
            inline_code(lit ? lit : "");
            return;
        }
        case CMARK_NODE_SOFTBREAK:
            append(U' ', top(), link_);
            return;
        case CMARK_NODE_LINEBREAK:
            append(U'\n', top(), link_);
            return;
        case CMARK_NODE_THEMATIC_BREAK:
            push_block(Rule{});
            return;
        default:
            break;
    }
    switch (ext_of(node)) {
        case Ext::Table:
            start_table(node);
            return;
        case Ext::Row:
            if (table_ && cmark_gfm_extensions_get_table_row_is_header(node)) table_->in_header = true;
            return;
        case Ext::Cell:
            leaf_mark_ = buffer().size();
            return;
        case Ext::Strike:
            push_style(top().add(tui::Modifier::CROSSED_OUT));
            return;
        case Ext::None:
            return;
    }
}

void Builder::leave(cmark_node* node) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_PARAGRAPH: {
            if (plain_) {
                plain_ = false;
                if (!plain_text_.empty()) (*plain_sink_)(plain_text_, plain_style_);
                plain_text_.clear();
                return;
            }
            if (own_item_text()) return;
            Row text = take_from(leaf_mark_);
            if (text.empty()) return;
            if (quote_depth_ > 0) {
                push_block(Quote{std::move(text)});
            } else {
                push_block(Paragraph{std::move(text)});
            }
            return;
        }
        case CMARK_NODE_HEADING:
            push_block(Heading{take_from(leaf_mark_), std::clamp(cmark_node_get_heading_level(node), 1, 6)});
            pop_style();
            return;
        case CMARK_NODE_BLOCK_QUOTE: {
            std::size_t mark = quote_marks_.empty() ? buffer().size() : quote_marks_.back();
            if (!quote_marks_.empty()) quote_marks_.pop_back();
            Row rest = take_from(mark);
            if (!rest.empty()) push_block(Quote{std::move(rest)});
            if (quote_depth_ > 0) --quote_depth_;
            return;
        }
        case CMARK_NODE_LIST: {
            if (frames_.empty()) return;
            Frame f = std::move(frames_.back());
            frames_.pop_back();
            if (auto* list = std::get_if<ListFrame>(&f)) push_block(List{list->start, std::move(list->items)});
            return;
        }
        case CMARK_NODE_ITEM: {
            if (frames_.empty()) return;
            Frame f = std::move(frames_.back());
            frames_.pop_back();
            auto* item = std::get_if<ItemFrame>(&f);
            if (item && !frames_.empty()) {
                if (auto* list = std::get_if<ListFrame>(&frames_.back())) list->items.push_back(std::move(item->item));
            }
            return;
        }
        case CMARK_NODE_EMPH:
        case CMARK_NODE_STRONG:
            pop_style();
            return;
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE:
            if (!saved_links_.empty()) {
                link_ = saved_links_.back();
                saved_links_.pop_back();
            }
            pop_style();
            return;
        default:
            break;
    }
    switch (ext_of(node)) {
        case Ext::Table:
            end_table();
            return;
        case Ext::Row:
            if (!table_) return;
            if (table_->in_header) {
                table_->in_header = false;
            } else if (table_->in_place) {
                table_->row_ranges.push_back(std::move(table_->current_ranges));
                table_->current_ranges.clear();
            } else {
                table_->rows.push_back(std::move(table_->current));
                table_->current.clear();
            }
            return;
        case Ext::Cell: {
            if (table_ && table_->in_place) {
                const TableB::Range r{std::min(leaf_mark_, inline_.size()), inline_.size()};
                (table_->in_header ? table_->header_ranges : table_->current_ranges).push_back(r);
                return;
            }
            Row cell = take_from(leaf_mark_);
            if (!table_) return;
            (table_->in_header ? table_->header : table_->current).push_back(std::move(cell));
            return;
        }
        case Ext::Strike:
            pop_style();
            return;
        case Ext::None:
            return;
    }
}

struct ParserFree {
    void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
struct IterFree {
    void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

// Cells of a table row as the table extension counts them: pipes outside code
// spans and not escaped, without a leading and a trailing one.
std::size_t row_cells(std::string_view line) {
    std::size_t pipes = 0;
    bool escaped = false;
    for (char c : line) {
        if (escaped) {
            escaped = false;
        } else if (c == '\\') {
            escaped = true;
        } else if (c == '|') {
            ++pipes;
        }
    }
    auto trimmed = line;
    while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t' || trimmed.front() == '>'))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t' || trimmed.back() == '\r'))
        trimmed.remove_suffix(1);
    std::size_t cells = pipes + 1;
    if (!trimmed.empty() && trimmed.front() == '|' && cells > 0) --cells;
    if (trimmed.size() > 1 && trimmed.back() == '|' && cells > 0) --cells;
    return cells;
}

bool is_blank(std::string_view line) {
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// An opening or closing code fence: up to three spaces, then three or more
// backticks or tildes.
std::optional<std::pair<char, std::size_t>> fence_of(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && i < 3 && line[i] == ' ') ++i;
    if (i >= line.size() || (line[i] != '`' && line[i] != '~')) return std::nullopt;
    char c = line[i];
    std::size_t n = 0;
    while (i + n < line.size() && line[i + n] == c) ++n;
    if (n < 3) return std::nullopt;
    return std::make_pair(c, n);
}

}  // namespace

std::string guard_wide_tables(std::string_view source, bool& changed, Fence start) {
    changed = false;
    std::vector<std::string_view> lines;
    for (std::size_t from = 0; from <= source.size();) {
        auto nl = source.find('\n', from);
        if (nl == std::string_view::npos) {
            lines.push_back(source.substr(from));
            break;
        }
        lines.push_back(source.substr(from, nl - from));
        from = nl + 1;
    }
    // Lines inside fenced code are not table rows.
    std::vector<bool> wide(lines.size(), false);
    std::optional<std::pair<char, std::size_t>> open;
    if (start.first != 0) open = start;
    bool any = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto f = fence_of(lines[i]);
        if (open) {
            if (f && f->first == open->first && f->second >= open->second) open.reset();
            continue;
        }
        if (f) {
            open = f;
            continue;
        }
        if (lines[i].size() > kMaxTableCells && row_cells(lines[i]) > kMaxTableCells) wide[i] = any = true;
    }
    if (!any) return {};
    // Every line of a run of non-blank lines holding a wide row becomes a paragraph of its own.
    std::vector<bool> split(lines.size(), false);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!wide[i] || split[i]) continue;
        std::size_t a = i;
        while (a > 0 && !is_blank(lines[a - 1]) && !fence_of(lines[a - 1])) --a;
        std::size_t b = i;
        while (b + 1 < lines.size() && !is_blank(lines[b + 1]) && !fence_of(lines[b + 1])) ++b;
        for (std::size_t k = a; k <= b; ++k) split[k] = true;
    }
    std::string out;
    out.reserve(source.size() + lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out.append(lines[i]);
        if (i + 1 < lines.size()) out.push_back('\n');
        if (split[i] && i + 1 < lines.size()) out.push_back('\n');
    }
    changed = true;
    return out;
}

namespace {

using Parser = std::unique_ptr<cmark_parser, ParserFree>;

// A parser of this markdown (UTF-8 checked, tables and strikethrough) fed
// `source`; its memory comes from the innermost parse_arena::Scope.
Parser parser_of(std::string_view source) {
    static std::once_flag registered;
    std::call_once(registered, [] { cmark_gfm_core_extensions_ensure_registered(); });
    Parser parser(cmark_parser_new_with_mem(CMARK_OPT_VALIDATE_UTF8, parse_arena::allocator()));
    for (const char* name : {"table", "strikethrough"}) {
        if (auto* ext = cmark_find_syntax_extension(name)) cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
    cmark_parser_feed(parser.get(), source.data(), source.size());
    return parser;
}

Document run(std::string_view source, bool widget, const BlockSink* sink, const TableSink* table,
             const PlainSink* plain, Continue* cont = nullptr) {
    bool changed = false;
    std::string guarded = guard_wide_tables(source, changed, cont ? cont->fence : Fence{0, 0});
    if (changed) source = guarded;
    if (cont) cont->guarded = changed;

    // The parser's memory is given back at once when the parse ends; the
    // scope outlives the parser and its document.
    const parse_arena::Scope arena;
    const Parser parser = parser_of(source);
    // Finishing the parse merges adjacent text nodes (cmark_consolidate_text_nodes),
    // so a run of text is one text event. The document's nodes are never
    // freed one by one: they all live in the arena, which goes at once.
    cmark_node* doc = cmark_parser_finish(parser.get());
    Builder builder(source, widget, sink, table, plain);
    if (!doc) return std::move(builder).finish();
    std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(doc));
    for (cmark_event_type ev; (ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE;) {
        cmark_node* node = cmark_iter_get_node(iter.get());
        if (ev == CMARK_EVENT_ENTER && cont && cmark_node_parent(node) == doc) {
            // A paragraph that a table split off has no line of its own: it
            // belongs with the table.
            int line = cmark_node_get_start_line(node);
            for (cmark_node* n = node; line <= 0 && (n = cmark_node_next(n));) line = cmark_node_get_start_line(n);
            if (line <= cont->context_lines) {
                cmark_iter_reset(iter.get(), node, CMARK_EVENT_EXIT);
                continue;
            }
            // The table after such a paragraph begins on its line, not before it.
            cmark_node* previous = cmark_node_previous(node);
            const bool split = previous && cmark_node_get_start_line(previous) <= 0;
            if (cont->nodes) (*cont->nodes)(line, builder.target_count(), builder.settled() && !split);
        }
        if (ev == CMARK_EVENT_ENTER) {
            builder.enter(node);
        } else if (ev == CMARK_EVENT_EXIT) {
            builder.leave(node);
        }
    }
    return std::move(builder).finish();
}

}  // namespace

Document parse(std::string_view source, bool widget) { return run(source, widget, nullptr, nullptr, nullptr); }

std::vector<std::string> parse(std::string_view source, bool widget, const BlockSink& sink, const TableSink& table,
                               const PlainSink& plain) {
    return run(source, widget, &sink, &table, &plain).targets;
}

std::vector<std::string> parse(std::string_view source, bool widget, const BlockSink& sink, const TableSink& table,
                               const PlainSink& plain, Continue& cont) {
    return run(source, widget, &sink, &table, &plain, &cont).targets;
}

namespace {

bool escaped(std::string_view text, std::size_t at) {
    std::size_t slashes = 0;
    while (at > slashes && text[at - slashes - 1] == '\\') ++slashes;
    return slashes % 2 == 1;
}

// Bytes of a link label at the most, with room for characters beyond ASCII.
constexpr std::size_t kLabelBytes = 4000;

// The labels of the link reference definitions `text` may hold: on each line
// that begins, after indentation and block quote or list markers, with "[",
// the text up to the first unescaped "]" when a ":" follows it and no other
// bracket comes first. False when such a label may go on over a line end.
bool candidate_labels(std::string_view text, std::vector<std::string_view>& labels) {
    for (std::size_t line = 0; line < text.size();) {
        std::size_t end = text.find_first_of("\r\n", line);
        if (end == std::string_view::npos) end = text.size();
        const std::size_t open = text.find_first_not_of(" \t>-*+0123456789.)", line);
        if (open < end && text[open] == '[') {
            for (std::size_t i = open + 1; i < text.size() && i - open <= kLabelBytes; ++i) {
                const char ch = text[i];
                // A label holds no blank line.
                if (ch == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
                if ((ch == '\n' || ch == '\r') && is_blank(text.substr(i + 1, text.find_first_of("\r\n", i + 1) - i - 1))) {
                    break;
                }
                if ((ch == '[' || ch == ']') && escaped(text, i)) continue;
                if (ch == '[') break;
                if (ch == ']') {
                    if (i + 1 < text.size() && text[i + 1] == ':') {
                        if (i > end) return false;
                        labels.push_back(text.substr(open + 1, i - open - 1));
                    }
                    break;
                }
            }
        }
        line = end + 1;
    }
    return true;
}

// A link destination that the parser reads back as `url`: punctuation
// escaped, so that no character reference forms, and white space and
// controls as character references.
void append_destination(std::string& out, std::string_view url) {
    out.push_back('<');
    for (const char ch : url) {
        const auto b = static_cast<unsigned char>(ch);
        if (b <= 0x20 || b == 0x7F) {
            out += "&#" + std::to_string(b) + ";";
        } else {
            if (b < 0x80 && std::ispunct(b)) out.push_back('\\');
            out.push_back(ch);
        }
    }
    out.push_back('>');
}

}  // namespace

std::vector<std::optional<std::string>> destinations(const std::vector<std::string_view>& labels,
                                                     std::string_view text) {
    std::vector<std::optional<std::string>> out(labels.size());
    if (labels.empty()) return out;
    // The parser is asked: "[][label]" is a link exactly when the text defines
    // the label, and its destination is the first definition's.
    std::string source;
    for (const auto label : labels) {
        source += "[][";
        source += label;
        source += "]\n\n";
    }
    source += text;
    const parse_arena::Scope arena;
    const Parser parser = parser_of(source);
    cmark_node* doc = cmark_parser_finish(parser.get());
    cmark_node* probe = doc ? cmark_node_first_child(doc) : nullptr;
    for (auto& destination : out) {
        cmark_node* first = probe ? cmark_node_first_child(probe) : nullptr;
        if (first && cmark_node_get_type(first) == CMARK_NODE_LINK) {
            const char* url = cmark_node_get_url(first);
            destination = url ? url : "";
        }
        if (probe) probe = cmark_node_next(probe);
    }
    return out;
}

std::optional<std::string> definitions(std::string_view text) {
    std::vector<std::string_view> labels;
    if (!candidate_labels(text, labels)) return std::nullopt;
    const auto found = destinations(labels, text);
    std::string out;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (!found[i]) continue;
        out += '[';
        out += labels[i];
        out += "]: ";
        append_destination(out, *found[i]);
        out += "\n\n";
    }
    return out;
}

std::optional<std::vector<std::string_view>> label_candidates(std::string_view text) {
    std::vector<std::string_view> labels;
    if (!candidate_labels(text, labels)) return std::nullopt;
    return labels;
}

Fence fence_after(std::string_view line, Fence open) {
    const auto f = fence_of(line);
    if (open.first != 0) {
        if (f && f->first == open.first && f->second >= open.second) return {0, 0};
        return open;
    }
    return f ? *f : Fence{0, 0};
}

}  // namespace qarv::ui::markdown::parse
