// Reading a cell buffer back as text, for toolkit and screen tests.
#pragma once

#include <string>
#include <vector>

#include "tui/buffer.hpp"

namespace qarv::test {

// The symbols of one buffer row concatenated (continuation cells add nothing),
// with trailing blanks removed.
std::string row_text(const tui::Buffer& buf, std::uint16_t y);
std::vector<std::string> rows_text(const tui::Buffer& buf);

}  // namespace qarv::test
