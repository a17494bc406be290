/*
 * Carries one preparation state through ever longer prefixes of the source until the lines it
 * keeps exceed the need.
 */
#include "ui/markdown/measure.hpp"

namespace qarv::ui::markdown::measure {

std::optional<std::size_t> lines_beyond(std::string_view source, std::uint16_t width, RenderOptions options,
                                        std::size_t need) {
    PreparedMarkdown prepared;
    Continuation kept;
    // A source under 32 KiB never enters the loop and yields nullopt.
    for (std::size_t size = kFirstPiece; size <= source.size() / 2; size *= 2) {
        // Pieces end at a line end, as a streamed text's chunks may.
        const std::size_t end = source.rfind('\n', size);
        if (end == std::string_view::npos) continue;
        prepare_continued(prepared, kept, source.substr(0, end + 1), width, options);
        if (kept.lines <= need) continue;
        // Searching from `source_end`, not from the piece's end, also catches a definition in text
        // not yet kept.
        if (source.find("]:", kept.source_end) != std::string_view::npos) return std::nullopt;
        return kept.lines;
    }
    return std::nullopt;
}

}  // namespace qarv::ui::markdown::measure
