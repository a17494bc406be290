// Markdown for the terminal: a source text prepared for one width as styled
// lines already wrapped, the link runs of every line, the link targets and
// the geometry of every table cell. Parsing is CommonMark with tables and
// strikethrough; preparing is a pure function of its arguments and the active
// theme. Transcript entries go through `cache::MarkdownCache` (ui/markdown/cache.hpp).
//
//   PreparedMarkdown p = prepare(text, 100, TRANSCRIPT_OPTIONS, false);
//   auto rows = command_result(text, 78);          // the lines only
//   LinkedLines notes = guttered(text, 80, colour); // behind a "┃ " bar
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/style.hpp"
#include "tui/text.hpp"
#include "ui/markdown/links.hpp"
#include "ui/markdown/text.hpp"

namespace qarv::ui::markdown {

using links::LinkedLines;

namespace fence {
class Memo;
}

struct RenderOptions {
    std::size_t margin = 0;  // blank columns left and right of the text
    bool center_h1 = false;
    bool widget = false;     // drawn in a widget panel
};

inline constexpr RenderOptions TRANSCRIPT_OPTIONS{2, true, false};
inline constexpr RenderOptions WIDGET_OPTIONS{2, true, true};
inline constexpr RenderOptions GUTTER_OPTIONS{0, false, false};

// --- Parsed blocks ----------------------------------------------------------

struct Block;

struct Item {
    Row text;                   // the item's own inline text
    std::vector<Block> blocks;  // its nested blocks, in order
};

struct Heading {
    Row text;
    int level = 1;
};
struct Paragraph {
    Row text;
};
struct Code {
    std::vector<std::vector<tui::Span>> lines;
};
struct List {
    std::optional<std::uint64_t> start;  // present for ordered lists
    std::vector<Item> items;
};
struct Quote {
    Row text;
};
struct Rule {};
struct Table {
    std::vector<Row> header;
    std::vector<std::vector<Row>> rows;
};

struct Block {
    std::variant<Heading, Paragraph, Code, List, Quote, Rule, Table> v;

    template <typename T>
    Block(T b) : v(std::move(b)) {}
    Block(Block&&) noexcept = default;
    Block& operator=(Block&&) noexcept = default;
    Block(const Block&) = default;
    Block& operator=(const Block&) = default;
    // Frees nested lists without recursing once per level.
    ~Block();
};

// --- Prepared text ----------------------------------------------------------

struct TableCellSpan {
    std::size_t start = 0;  // first character of the line in the cell's text
    std::size_t end = 0;    // one past its last character
    std::uint16_t line = 0;
    std::uint16_t x_start = 0;  // column of the first character
    std::uint16_t x_end = 0;    // column of the last character
    bool operator==(const TableCellSpan&) const = default;
};

struct TableCell {
    std::vector<TableCellSpan> spans;
    std::shared_ptr<const std::string> text;
    std::size_t table = 0;
    std::size_t row = 0;  // 0 for the header
    std::size_t col = 0;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

struct PreparedMarkdown {
    LinkedLines lines;
    std::vector<TableCell> cells;
    // The width is not 0 and no line is wider: every line is one screen row.
    bool fits_width = false;

    std::size_t retained_bytes() const;
    // The same without the first `lines` lines, `cells` cells and `targets`
    // targets, counting `known` for them.
    std::size_t retained_bytes(std::size_t lines, std::size_t cells, std::size_t targets, std::size_t known) const;
};

// Where the block layout writes.
struct Out {
    LinkedLines lines;
    std::vector<TableCell> cells;
    std::size_t tables = 0;
};

// (blank lines before, blank lines after) a block.
std::pair<std::size_t, std::size_t> margins(const Block& block, const RenderOptions& options, bool compact,
                                            bool first);

// --- Entry points -----------------------------------------------------------

PreparedMarkdown prepare(std::string_view source, std::uint16_t width, RenderOptions options, bool compact);

// Where a continued preparation stands: the first `source_end` bytes of the
// source were drawn as document-level blocks that later text cannot change
// (they end before a blank line that a new block follows), into the first
// `lines` lines, `cells` table cells and `targets` link targets of the
// prepared text.
struct Kept {
    std::size_t source_end = 0;
    std::uint64_t source_hash = 0;  // of those bytes (0 for none)
    std::size_t lines = 0;
    std::size_t cells = 0;
    std::size_t targets = 0;
    std::size_t tables = 0;
    std::size_t drawn = 0;           // blocks drawn
    std::size_t previous_after = 0;  // blank lines the last of them wants after it
    bool fits = true;                // those lines fit the width
    // What retained_bytes counts for those lines, cells and targets.
    std::size_t bytes = 0;
    // The code fence the wide-table guard sees open after them (0: none).
    char fence_char = 0;
    std::size_t fence_length = 0;
    // Where the kept blocks that drew code plain while its grammar compiled
    // begin at the earliest (SIZE_MAX: none did).
    std::size_t plain_from = SIZE_MAX;
};

// What a prepared text keeps for being prepared again when its source grows
// at the end. A link reference definition in the new text can turn kept text
// into links: the text is then drawn again from the earlier place that comes
// before every use of its label.
struct Continuation : Kept {
    // The link reference definitions the parser found in the kept bytes,
    // written again (parse::definitions): the parse of the rest reads them first.
    std::string definitions;
    // Earlier places, in order, at least kPlaceBytes of source apart, each
    // with the length `definitions` had there.
    struct Place : Kept {
        std::size_t definitions = 0;
    };
    static constexpr std::size_t kPlaceBytes = 4096;
    std::vector<Place> earlier;
    // What each label the text after the kept bytes may define linked to at
    // the last preparation (none: to nothing), in order. The kept text was
    // drawn with those links: a label that still links the same way draws
    // nothing again.
    using Link = std::pair<std::string, std::optional<std::string>>;
    std::vector<Link> links;
    // The code blocks drawn so far with their highlighting, for drawing them
    // again (kept whatever else the continuation forgets; null: none kept).
    std::shared_ptr<fence::Memo> code;
};

// `p` becomes prepare(source, width, options, false). `p` and `c` hold an
// earlier result of this function (or are empty), for the same width, options
// and theme: when `source` starts with the bytes `c` kept, only the source
// after them is parsed and drawn again, so a streamed answer costs its last
// block per chunk, not its length.
// What is kept: the document-level blocks before the last one that begins on
// a line of its own after a blank line with everything before it closed (no
// later text changes them), together with the link reference definitions the
// parser found in them. Blocks with a definition whose label the parser cannot
// be asked about (one going on over a line end) are not kept. Kept text that
// a definition of the rest changes (a label that links otherwise than when it
// was drawn) is drawn again, its code blocks from `c.code`, not tokenised again.
void prepare_continued(PreparedMarkdown& p, Continuation& c, std::string_view source, std::uint16_t width,
                       RenderOptions options);
// Forgets what `c` keeps from the source byte `from` on: it goes back to the
// last place at or before it (to nothing kept when there is none).
void forget_from(Continuation& c, std::size_t from);
std::vector<tui::Line> render_widget(std::string_view source, std::uint16_t width);
std::vector<tui::Line> command_result(std::string_view source, std::uint16_t width);
LinkedLines guttered(std::string_view source, std::uint16_t width, tui::Color gutter);

}  // namespace qarv::ui::markdown
