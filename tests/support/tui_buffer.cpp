#include "support/tui_buffer.hpp"

namespace qarv::test {

std::string row_text(const tui::Buffer& buf, std::uint16_t y) {
    std::string out;
    const tui::Rect& a = buf.area();
    for (std::uint16_t x = a.x; x < a.right(); ++x) out += buf.cell(x, y)->symbol();
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::vector<std::string> rows_text(const tui::Buffer& buf) {
    std::vector<std::string> out;
    for (std::uint16_t y = buf.area().y; y < buf.area().bottom(); ++y) out.push_back(row_text(buf, y));
    return out;
}

}  // namespace qarv::test
