// Drawing of parsed markdown blocks into an `Out`: headings, paragraphs,
// quotes, rules, code blocks and lists (tables are ui/markdown/table.hpp).
// Blank lines between blocks are the caller's.
//
//   render::render_block(block, width, TRANSCRIPT_OPTIONS, out);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/markdown.hpp"

namespace qarv::ui::markdown::render {

// Nesting depth after which a nested list is no longer indented further.
inline constexpr std::size_t kMaxIndentDepth = 16;

// The marker of every item of a list at nesting depth `depth`.
std::vector<std::string> markers(const std::optional<std::uint64_t>& start, std::size_t count, std::size_t depth);

void render_block(const Block& block, std::uint16_t width, const RenderOptions& options, Out& out);
void render_list(const List& list, std::size_t depth, std::size_t indent, std::uint16_t width,
                 const RenderOptions& options, Out& out);
void render_code(const Code& code, std::uint16_t width, const RenderOptions& options, Out& out);
// A paragraph of printable ASCII and line feeds in one style, outside links:
// the lines `render_block` draws for it as a `Paragraph`.
void render_plain_paragraph(std::string_view text, const tui::Style& style, std::uint16_t width,
                            const RenderOptions& options, Out& out);

}  // namespace qarv::ui::markdown::render
