// The composer as a mouse selection surface: the byte offset of its text under
// a screen cell, a press that places the cursor (or takes the word or the line
// under it on a double or triple click), and a drag that extends the selection
// from where the press was. Mentions are never split: a press inside one lands
// after it, and a selection that touches one covers it whole.
//
//   std::size_t at = selection::composer::clamped_offset(app, column, row);
//   selection::composer::press(app, at);          // the click mode is the press record's
//   selection::composer::drag(app, column, row);  // while the button is held
#pragma once

#include <cstddef>
#include <cstdint>

namespace qarv::app {
struct App;
}

namespace qarv::selection::composer {

// The text offset under (column, row) of the composer's last drawn area: the
// row under the pointer in the composer's current scroll, the column past the
// prompt marker, limited to the text.
std::size_t clamped_offset(const app::App& app, std::uint16_t column, std::uint16_t row);
// Starts a composer selection at `offset`; the offset becomes the drag anchor.
void press(app::App& app, std::size_t offset);
// Extends the selection from the drag anchor to the text under the cell.
void drag(app::App& app, std::uint16_t column, std::uint16_t row);

}  // namespace qarv::selection::composer
