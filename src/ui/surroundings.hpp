// The rows of the main screen that a modal panel keeps around it: the
// transcript and the loading row above the panel, the todo row and the bottom
// bar below it. The frame builds them; the screen's drawer lays them out
// (`ui::bottom_app_chunks`) and calls each one with its rectangle.
//
//   ui::Surroundings around = ...;              // from the frame
//   if (around.transcript) around.transcript(buf, chunks.transcript);
#pragma once

#include <functional>

#include "tui/buffer.hpp"

namespace qarv::ui {

struct Surroundings {
    bool transcript_empty = true;  // the loading row then takes 3 rows, else 2
    bool has_todos = false;        // a todo list exists and no sidebar shows it
    std::function<void(tui::Buffer&, tui::Rect)> transcript;
    std::function<void(tui::Buffer&, tui::Rect)> loading;
    std::function<void(tui::Buffer&, tui::Rect)> todo_row;
    std::function<void(tui::Buffer&, tui::Rect)> bottom_bar;
};

}  // namespace qarv::ui
