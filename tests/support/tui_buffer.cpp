/*
 * Turns buffer cells into strings that tests can compare, and captures what a backend emits for a
 * second frame drawn over a first.
 */
#include "support/tui_buffer.hpp"

#include <utility>

#include "tui/diff_terminal.hpp"

namespace qarv::test {

std::string row_text(const tui::Buffer& buf, std::uint16_t y) {
    std::string out;
    const tui::Rect& a = buf.area();
    // Cell coordinates are absolute, so the walk starts at the area's own x and not at 0.
    for (std::uint16_t x = a.x; x < a.right(); ++x) out += buf.cell(x, y)->symbol();
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<std::string> rows_text(const tui::Buffer& buf) {
    std::vector<std::string> out;
    for (std::uint16_t y = buf.area().y; y < buf.area().bottom(); ++y) out.push_back(row_text(buf, y));
    return out;
}

// The text is moved into the closure because the Paint is run after this call has returned.
Paint text_at_origin(std::string s) {
    return [s = std::move(s)](tui::Buffer& b) { b.set_string(0, 0, s, tui::Style()); };
}

std::string second_frame(tui::Backend& backend, const std::function<std::string()>& take, const Paint& before,
                         const Paint& after) {
    tui::Terminal term(backend);
    term.draw([&](tui::Frame& f) { before(f.buffer_mut()); });
    // Drops the first frame's bytes; `take` must therefore empty its source each time.
    take();
    term.draw([&](tui::Frame& f) { after(f.buffer_mut()); });
    return take();
}

}  // namespace qarv::test
