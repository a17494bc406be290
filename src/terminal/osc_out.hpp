// Where the few terminal sequences written outside a frame's cells go (the
// clipboard's OSC 52, the pointer shape's OSC 22): through the drawing
// backend's raw write and flush while the screen is open, so they never land
// inside another escape sequence; to standard output otherwise.
//
//   osc_out::set_writer([&](std::string_view b) { backend.write_raw(b); backend.flush(); });
//   osc_out::write(bytes);     // errors are dropped
#pragma once

#include <functional>
#include <string_view>

namespace qarv::osc_out {

using Writer = std::function<void(std::string_view)>;

// An empty writer goes back to standard output.
void set_writer(Writer writer);
void write(std::string_view bytes);

}  // namespace qarv::osc_out
