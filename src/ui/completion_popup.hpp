// Drawing the completion entries in a bordered box above the composer: the
// label and its description in two columns, long pieces wrapped, at most 10
// lines shown, scrolled so that the highlighted entry stays in sight.
//
//   ui::completion_popup::reconcile_scroll(app.completion, width);
//   std::uint16_t rows = ui::completion_popup::popup_height(app.completion, width);
//   ... later, into the row of that height:
//   ui::completion_popup::draw(app.completion, regions, buf, area);
//
// For a popup W cells wide (borders included) the label column is cw cells
// (`command_width`), the description column W - (cw + 7).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "composer/completion_manager.hpp"
#include "tui/buffer.hpp"
#include "ui/mouse/regions.hpp"

namespace qarv::ui::completion_popup {

using completion_manager::Completion;
using completion_manager::CompletionEntry;

inline constexpr std::size_t kMaxLines = 10;
inline constexpr std::uint8_t kScrollbarId = 4;

struct VisualLine {
    std::optional<std::string> command;  // absent where only the description continues
    std::string description;
    bool selected = false;
    bool operator==(const VisualLine&) const = default;
};

std::size_t command_width(std::uint16_t width, const std::vector<CompletionEntry>& entries);
std::vector<std::size_t> entry_heights(const std::vector<CompletionEntry>& entries, std::size_t cw,
                                       std::size_t dw);
std::vector<VisualLine> build_lines(const Completion& completion, std::uint16_t width);
// Rows for the frame layout: 0 without lines, else min(lines, 10) + 2.
std::uint16_t popup_height(const Completion& completion, std::uint16_t width);
// Brings `selected` into range and, after a highlight move, `scroll` so that
// the highlighted entry is in sight.
void reconcile_scroll(Completion& completion, std::uint16_t width);
void draw(const Completion& completion, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::completion_popup
