// The agent's todo list: the one-line summary row above the composer and the
// bordered sidebar listing every item.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/style.hpp"
#include "tui/text.hpp"
#include "ui/mouse/regions.hpp"

namespace qarv::ui::todo {

enum class TodoStatus { Pending, InProgress, Completed, Cancelled };

struct TodoItem {
    std::string id;
    std::string content;
    TodoStatus status = TodoStatus::Pending;
};

// "☐", "▶", "☑", "☒".
const char* status_icon(TodoStatus status);
tui::Style status_style(TodoStatus status);
// "{completed}/{not cancelled}".
std::string progress_label(const std::vector<TodoItem>& items);
// The sidebar's list rows at the inner width: grouped by status (in progress,
// pending, completed, cancelled), wrapped, one blank row between items.
std::vector<tui::Line> sidebar_rows(const std::vector<TodoItem>& items, std::uint16_t inner_width);

// Draws the sidebar; `scroll` is clamped to the last full page and stored back.
void draw_sidebar(const std::vector<TodoItem>& items, std::uint64_t& scroll, ui::mouse::Regions& regions,
                  tui::Buffer& buf, tui::Rect area);
// Draws the summary row; `summary` is the tracker's one-line summary.
void draw_row(const std::optional<std::string>& summary, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::todo
