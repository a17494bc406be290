// How many lines a long text draws, learnt from its first blocks: the blocks
// a continued preparation keeps (ui/markdown.hpp, prepare_continued) are the
// whole text's first lines whatever follows them, so a part of the text tells
// that the whole draws more than a given number of lines without the rest of
// it being prepared.
//
//   if (auto n = measure::lines_beyond(source, width, TRANSCRIPT_OPTIONS, 60)) ...  // *n > 60
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/markdown.hpp"

namespace qarv::ui::markdown::measure {

// Where the pieces read begin: the first is this long, each next one twice the last.
inline constexpr std::size_t kFirstPiece = 16 * 1024;

// A number of lines above `need` and at most those prepare(source, width,
// options, false) draws, when a first piece of at most half the source shows
// them; nullopt when it does not, and when a link reference definition may
// follow that piece (it can turn the piece's text into links).
std::optional<std::size_t> lines_beyond(std::string_view source, std::uint16_t width, RenderOptions options,
                                        std::size_t need);

}  // namespace qarv::ui::markdown::measure
