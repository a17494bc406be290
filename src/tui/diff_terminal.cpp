#include "tui/diff_terminal.hpp"

namespace qarv::tui {

Terminal::Terminal(Backend& backend) : backend_(backend) {
    Size s = backend_.size();
    area_ = Rect(0, 0, s.width, s.height);
    buffers_[0].resize(area_);
    buffers_[1].resize(area_);
}

void Terminal::resize(Rect area) {
    area_ = area;
    buffers_[0].resize(area);
    buffers_[1].resize(area);
    clear();
}

void Terminal::autoresize() {
    Size s = backend_.size();
    Rect area(0, 0, s.width, s.height);
    if (area != area_) resize(area);
}

void Terminal::clear() {
    backend_.clear_region(ClearType::All);
    buffers_[1 - current_].reset();
}

void Terminal::hide_cursor() { backend_.hide_cursor(); }

void Terminal::show_cursor() { backend_.show_cursor(); }

void Terminal::draw(const std::function<void(Frame&)>& render) {
    autoresize();
    Frame frame(buffers_[current_], area_);
    render(frame);
    buffers_[current_].diff(buffers_[1 - current_], updates_);
    backend_.draw(updates_);
    updates_.clear();
    if (auto p = frame.cursor_position()) {
        backend_.show_cursor();
        backend_.set_cursor_position(*p);
    } else {
        backend_.hide_cursor();
    }
    current_ = 1 - current_;
    buffers_[current_].reset();
    backend_.flush();
}

}  // namespace qarv::tui
