// Toasts: boxes stacked at the right edge above an anchor row, newest lowest.
// A toast's lifetime starts when it is first drawn.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "tui/buffer.hpp"
#include "ui/mouse/regions.hpp"
#include "ui/toast/level.hpp"

namespace qarv::ui::toast {

using Clock = std::chrono::steady_clock;

struct Toast {
    std::string text;
    std::chrono::seconds lifetime{0};
    std::optional<Clock::time_point> expires_at;
    std::uint64_t id = 0;
    std::uint64_t omitted = 0;  // earlier toasts dropped, shown with this one
    ToastLevel level = ToastLevel::Info;
};

// At most kCapacity toasts, oldest first; the count of dropped toasts travels
// with the newest.
class ToastQueue {
public:
    static constexpr std::size_t kCapacity = 64;
    void show(std::string text, ToastLevel level, std::uint64_t lifetime_seconds);
    std::deque<Toast>& toasts() { return toasts_; }
    const std::deque<Toast>& toasts() const { return toasts_; }

private:
    std::deque<Toast> toasts_;
    std::uint64_t next_id_ = 0;
};

// One drawn toast's text rectangle.
struct ToastRect {
    std::uint64_t id = 0;
    tui::Rect rect;
    bool operator==(const ToastRect&) const = default;
};

// Expires old toasts and draws the rest above `anchor`'s top row; `rects` gets
// the drawn text rectangles top to bottom; `selected_toast` (the toast holding
// the text selection) is cleared when that toast is no longer drawn.
void draw(ToastQueue& queue, std::vector<ToastRect>& rects, std::optional<std::uint64_t>& selected_toast,
          ui::mouse::Regions& regions, tui::Buffer& buf, tui::Rect frame_area, tui::Rect anchor,
          Clock::time_point now = Clock::now());

}  // namespace qarv::ui::toast

namespace qarv::ui::notice {

using Clock = std::chrono::steady_clock;

// The one-line notice at the right end of the loading row.
struct Notice {
    std::optional<std::string> text;
    std::optional<Clock::time_point> expires_at;
    std::uint8_t severity = 0;  // 0 info, 1 warning, 2 error
};

void show_with_severity(Notice& notice, std::string text, std::uint64_t seconds, std::uint8_t severity,
                        Clock::time_point now = Clock::now());
// Confirms a copy; `clipboard_ok` is what the clipboard copy reported.
void copied(Notice& notice, bool clipboard_ok, Clock::time_point now = Clock::now());
// Columns the loading row reserves; an expired notice is dropped and takes 0.
std::uint16_t width(Notice& notice, Clock::time_point now = Clock::now());
void draw(Notice& notice, tui::Buffer& buf, tui::Rect area, Clock::time_point now = Clock::now());

}  // namespace qarv::ui::notice
