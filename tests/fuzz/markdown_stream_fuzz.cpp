// A markdown text streamed in chunks, as an answer arrives: after every chunk
// the continued preparation must read exactly as the text prepared whole
// (lines, link runs, link targets, table cells). The input picks the text
// from pieces that matter to the continuation (link reference definitions and
// their uses, fences, indented code, HTML blocks, lists, quotes, tables,
// links and bare addresses), with arbitrary bytes among them, and the chunks.
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "support.hpp"
#include "ui/markdown.hpp"

namespace {

using namespace qarv::ui::markdown;

constexpr std::string_view kPieces[] = {
    "\n", "\n\n", " ", "word ", "Text", "*em*", "**strong**", "`code`", "~~gone~~", "é",
    "[foo]", "[Foo]", "[x][foo]", "[foo][]", "[bar]", "[b\\]ar]", "[foo bar]",
    "[foo]: https://f.example\n", "[bar]: /b \"title\"\n", "[Foo]:\n  https://g.example\n",
    "[foo]: <https://h.example/a b>\n", "   [bar]: /c 'x'\n", "[foo\nbar]: /m\n", "[b\\]ar]: /z?a=1&amp;b \\* \n",
    "[FOO]: &#32;/w\n", "]: ", "[", "]",
    "```\n", "~~~\n", "```py\n", "    ", "\t",
    "<div>\n", "</div>\n", "<!--\n", "-->\n", "<pre>\n", "</pre>\n", "<span>",
    "- ", "* ", "1. ", "2) ", "  ", "> ",
    "| a | b |\n", "|---|---|\n", "| 1 | 2 |\n", "|",
    "[t](https://l.example)", "![i](/p.png)", "https://a.example/x.", "<https://b.example>", "www.c.example",
    "# ", "## ", "Setext\n===\n", "---\n", "\\", "&amp;", "\r\n",
    // Enough plain text to move the kept part on by a place.
    "Filler paragraph with words, and more words, to make the text long enough to keep earlier places of it. "
    "Filler paragraph with words, and more words, to make the text long enough to keep earlier places of it. "
    "Filler paragraph with words, and more words, to make the text long enough to keep earlier places of it. "
    "Filler paragraph with words, and more words, to make the text long enough to keep earlier places of it. "
    "Filler paragraph with words, and more words, to make the text long enough to keep earlier places of it.\n\n",
};
constexpr std::size_t kPieceCount = sizeof(kPieces) / sizeof(kPieces[0]);
constexpr std::size_t kMaxText = 12000;
// Chunks after which the text is compared, at the most: long texts take longer chunks.
constexpr std::size_t kMaxChunks = 300;

bool same(const PreparedMarkdown& got, const PreparedMarkdown& want) {
    if (got.lines.lines() != want.lines.lines() || got.lines.runs() != want.lines.runs() ||
        got.lines.targets() != want.lines.targets() || got.fits_width != want.fits_width ||
        got.cells.size() != want.cells.size()) {
        return false;
    }
    for (std::size_t i = 0; i < want.cells.size(); ++i) {
        const auto& g = got.cells[i];
        const auto& w = want.cells[i];
        if (g.spans != w.spans || *g.text != *w.text ||
            std::tie(g.table, g.row, g.col, g.x, g.y, g.width, g.height) !=
                std::tie(w.table, w.row, w.col, w.x, w.y, w.width, w.height)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::uint16_t width = static_cast<std::uint16_t>(20 + data[0] % 80);
    std::uint32_t seed = data[1] | 1u;
    std::string text;
    for (std::size_t i = 2; i < size && text.size() < kMaxText; ++i) {
        if (data[i] >= 0xF0 && i + 1 < size) {
            text.push_back(static_cast<char>(data[++i]));
        } else {
            text += kPieces[data[i] % kPieceCount];
        }
    }
    PreparedMarkdown p;
    Continuation c;
    const std::size_t least = text.size() / kMaxChunks + 1;
    for (std::size_t end = 0;;) {
        const std::string_view shown = std::string_view(text).substr(0, end);
        prepare_continued(p, c, shown, width, TRANSCRIPT_OPTIONS);
        qarv::fuzz::require(same(p, prepare(shown, width, TRANSCRIPT_OPTIONS, false)));
        qarv::fuzz::require(p.retained_bytes(c.lines, c.cells, c.targets, c.bytes) == p.retained_bytes());
        if (end == text.size()) break;
        seed = seed * 1103515245u + 12345u;
        const std::size_t r = (seed >> 16) & 0xFF;
        const std::size_t step = r < 160 ? 1 + r % 8 : r < 240 ? 9 + r % 56 : 64 + r * 4;
        end = std::min(text.size(), end + std::max(step, least));
    }
    return 0;
}
