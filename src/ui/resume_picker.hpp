// The resume picker's screen: the transcript (the current session or the last
// preview) and the loading row on top, a bordered box listing the saved
// sessions with their age, short id and title, then the todo row and the
// bottom bar.
//
//   ui::resume_picker::draw(state, current_id, now_ms(), around, regions, buf, area);
//   ui::resume_picker::relative_time(updated_at, now);   // "5m ago"
//
// The drawing keeps the selection in view (`reconcile_scroll`) and stores the
// scroll back; only the visible rows are formatted. A box under 5 rows draws
// nothing of its own, one under 7 rows no list rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ui/mouse/regions.hpp"
#include "resume_picker/resume_picker.hpp"
#include "tui/buffer.hpp"
#include "ui/surroundings.hpp"

namespace qarv::ui::resume_picker {

using State = qarv::resume_picker::ResumePicker;

// Unix milliseconds: the replay clock when one is set, else the system clock
// (0 before the epoch).
std::uint64_t now_ms();
// "just now", "{}m ago", "{}h ago", "{}d ago" or "{}w ago"; a time in the
// future reads "just now".
std::string relative_time(std::uint64_t updated_at, std::uint64_t now);

// The first row shown for a window of `visible` rows over `rows`: clamped
// only while `detached`, else moved so that `selected` is in view.
std::size_t reconcile_scroll(std::size_t scroll, std::size_t selected, std::size_t rows, std::size_t visible,
                             bool detached);

// The box height: max(7, two fifths of the area), at most the rows (at least 1) plus 6.
std::uint16_t box_height(std::size_t rows, std::uint16_t area_height);

void draw(State& state, const std::optional<std::string>& current_session, std::uint64_t now,
          const Surroundings& around, ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect area);

}  // namespace qarv::ui::resume_picker
