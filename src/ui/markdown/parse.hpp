// Markdown source to blocks: CommonMark with the table and strikethrough
// extensions, walked as an event stream that a `Builder` turns into the
// document's blocks and its link targets (URLs in order of appearance).
//
//   parse::Document d = parse::parse(source, /*widget=*/false);
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/markdown.hpp"
#include "ui/markdown/table_layout.hpp"

namespace qarv::ui::markdown::parse {

struct Document {
    std::vector<Block> blocks;
    std::vector<std::string> targets;
};

// Table rows with more cells than this are shown as plain lines: the parser's
// table handling grows much faster than the column count.
inline constexpr std::size_t kMaxTableCells = 256;

Document parse(std::string_view source, bool widget);
// The same parse handing every document-level block to `sink` as soon as it
// ends, in order, so a long text never holds all its blocks at once; returns
// the link targets. A table outside list items goes to `table` instead, as
// views of its cells' text (valid during the call only), so its cells are not
// copied out one by one.
// A document-level paragraph (outside lists and quotes) whose characters are
// all printable ASCII or line feeds, in one style and outside links, goes to
// `plain` as that text and style instead of as a `Paragraph`.
using BlockSink = std::function<void(Block&&)>;
using TableSink = std::function<void(const table_layout::Grid&)>;
using PlainSink = std::function<void(std::string_view, const tui::Style&)>;
std::vector<std::string> parse(std::string_view source, bool widget, const BlockSink& sink, const TableSink& table,
                               const PlainSink& plain);

// For a parse that continues an earlier one. `nodes` is told as each
// document-level node begins, before anything of it is drawn: its first source
// line (1-based), the link targets found so far, and whether everything before
// it was drawn with nothing left open. Document-level nodes that begin on the
// first `context_lines` lines are read (their link reference definitions
// count) but not drawn. `guarded` is set when wide tables changed the source,
// so that its lines are no longer the source's.
// `fence` is the code fence the wide-table guard sees open where the source
// begins (a fence character and its length; 0 for none).
using NodeSink = std::function<void(int line, std::size_t targets, bool settled)>;
using Fence = std::pair<char, std::size_t>;
struct Continue {
    const NodeSink* nodes = nullptr;
    int context_lines = 0;
    Fence fence{0, 0};
    bool guarded = false;
};
std::vector<std::string> parse(std::string_view source, bool widget, const BlockSink& sink, const TableSink& table,
                               const PlainSink& plain, Continue& cont);

// The link reference definitions the parser finds in `text`, whole
// document-level blocks, written again one a line, each followed by a blank
// line, so that a parse of the text after it can read them first: empty when
// there is none, nullopt when a label may go on over a line end (which is not
// written again).
std::optional<std::string> definitions(std::string_view text);
// For each label, the destination a use of it in `text` links to (the first
// definition's), or none when `text` does not define it.
std::vector<std::optional<std::string>> destinations(const std::vector<std::string_view>& labels,
                                                     std::string_view text);
// The labels `text` may define, now or once more text follows: those of the
// lines that begin, after indentation and container markers, with a bracket
// that "]:" closes; nullopt when such a label may go on over a line end.
std::optional<std::vector<std::string_view>> label_candidates(std::string_view text);

// The code fence the wide-table guard sees open after `line`, when `open` was
// open before it (see Continue::fence).
Fence fence_after(std::string_view line, Fence open);

// The source with every table that has a row of more than kMaxTableCells cells
// turned into one paragraph per line; the source itself when there is none.
std::string guard_wide_tables(std::string_view source, bool& changed, Fence open = {0, 0});

}  // namespace qarv::ui::markdown::parse
