// Arbitrary bytes as a markdown source: preparing must never crash, and the
// prepared text keeps its invariants (runs inside their lines, link indices
// valid, no control character in any line, table cells inside the lines).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tui/unicode.hpp"
#include "ui/markdown.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace qarv::ui::markdown;
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    for (std::uint16_t width : {0, 1, 20, 80}) {
        for (const auto& options : {TRANSCRIPT_OPTIONS, WIDGET_OPTIONS, GUTTER_OPTIONS}) {
            auto p = prepare(source, width, options, width == 20);
            const auto& lines = p.lines.lines();
            if (lines.size() != p.lines.runs().size()) std::abort();
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const auto w = static_cast<std::size_t>(lines[i].width());
                for (const auto& r : p.lines.runs()[i]) {
                    if (r.link >= p.lines.targets().size() || r.col + r.width > w) std::abort();
                }
                for (const auto& s : lines[i].spans) {
                    if (qarv::tui::has_control(s.content)) std::abort();
                }
            }
            for (const auto& c : p.cells) {
                if (std::size_t{c.y} + c.height > lines.size()) std::abort();
                for (const auto& s : c.spans) {
                    if (s.line >= lines.size() || s.start > s.end) std::abort();
                }
            }
        }
    }
    return 0;
}
