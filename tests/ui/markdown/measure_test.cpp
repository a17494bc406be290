// A long text's first blocks may tell that it draws more than some number of
// lines; what they tell must never be more than the whole text draws.
#include "ui/markdown/measure.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qarv::ui::markdown {
namespace {

// About `size` bytes of sections, each a heading, a paragraph, a table, a list and a code block.
std::string sections(std::size_t size) {
    std::string out;
    for (std::size_t i = 0; out.size() < size; ++i) {
        const std::string n = std::to_string(i);
        out += "## Section " + n + "\n\nA paragraph with **bold** and `code` that runs on long enough to wrap, " + n +
               ".\n\n| name | value |\n|---|---|\n| item " + n + " | a cell long enough to wrap at a narrow width |\n\n"
               "- one\n- two\n  - nested " + n + "\n\n```python\ndef f_" + n + "():\n    return " + n + "\n```\n\n";
    }
    return out;
}

TEST(MarkdownMeasure, LinesBeyondNeverExceedTheWhole) {
    const std::string long_text = sections(70'000);
    // A table whose later rows are far wider than its first ones, across every piece.
    std::string widening = "| a | b |\n|---|---|\n";
    for (int r = 0; widening.size() < 80'000; ++r)
        widening += "| " + std::to_string(r) + " | " + std::string(static_cast<std::size_t>(r % 97), 'x') + " |\n";
    struct Case {
        const char* name;
        std::string source;
        bool told_50;  // whether 50 lines at width 80 are told from a piece
    } cases[] = {
        {"sections", long_text, true},
        {"short", sections(20'000), false},
        {"a late definition", long_text + "\n[label]: https://example.org\n", false},
        // (backtick fences inside do not close a tilde one)
        {"a fence open past every piece", "Intro.\n\n~~~\n" + long_text + "~~~\n", false},
        {"a fence after the first piece", sections(20'000) + "~~~\n" + long_text + "~~~\n", true},
        {"a widening table", widening, false},
        {"one paragraph", std::string(100'000, 'w') + "\n", false},
    };
    for (const auto& c : cases) {
        for (const std::uint16_t width : {0, 30, 80}) {
            const std::size_t whole = prepare(c.source, width, TRANSCRIPT_OPTIONS, false).lines.len();
            for (const std::size_t need : {0ul, 50ul, whole - 1, whole}) {
                const auto told = measure::lines_beyond(c.source, width, TRANSCRIPT_OPTIONS, need);
                if (!told) continue;
                EXPECT_GT(*told, need) << c.name << " at width " << width;
                EXPECT_LE(*told, whole) << c.name << " at width " << width << " asked for " << need;
            }
        }
        EXPECT_EQ(measure::lines_beyond(c.source, 80, TRANSCRIPT_OPTIONS, 50).has_value(), c.told_50) << c.name;
    }
}

}  // namespace
}  // namespace qarv::ui::markdown
