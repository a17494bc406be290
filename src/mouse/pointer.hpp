// The pointer shape: a hand over links and expandable tool calls, an I-beam
// over selectable text, a closed hand while a scrollbar thumb is dragged.
// After each drawn frame the shape for the pointer's cell is written (OSC 22)
// only when it differs from the one written last.
//
//   pointer::sync(app);            // after a synchronized draw
//   pointer::emit(Shape::Default); // the restore on suspend and exit
#pragma once

#include <cstdint>
#include <string_view>

#include "mouse/mouse.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::pointer {

using Shape = mouse::Shape;

std::string_view name(Shape shape);
// ESC "]22;" name BEL.
std::string sequence(Shape shape);

Shape shape(const app::App& app);
// The transcript entry under the cell can be expanded or collapsed.
bool expandable_at(const app::App& app, std::uint16_t column, std::uint16_t row);
// Writes the shape to the terminal; errors are dropped.
void emit(Shape shape);
// Emits the current shape when it differs from the one written last.
void sync(app::App& app);
// The terminal got the default shape (suspend, exit): remember it as written.
void reset_to_default(app::App& app);

}  // namespace qarv::pointer
