// Reading a cell buffer back as text, and the bytes a backend writes for a
// frame, for toolkit and screen tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tui/backend.hpp"
#include "tui/buffer.hpp"

namespace qarv::test {

// The symbols of one buffer row concatenated (continuation cells add nothing),
// with trailing blanks removed.
std::string row_text(const tui::Buffer& buf, std::uint16_t y);
std::vector<std::string> rows_text(const tui::Buffer& buf);

// Fills a frame's buffer.
using Paint = std::function<void(tui::Buffer&)>;
// Writes `s` at the top-left cell.
Paint text_at_origin(std::string s);
// Draws `before`, then `after` through a Terminal over `backend`, and returns
// what `take` gives after the second frame (the bytes of that frame).
std::string second_frame(tui::Backend& backend, const std::function<std::string()>& take, const Paint& before,
                         const Paint& after);

}  // namespace qarv::test
