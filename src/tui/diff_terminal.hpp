// The drawing terminal: two cell buffers and a backend.
//
// Each `draw` (1) reads the backend's size and, when it changed, resizes both
// buffers and clears the screen so that everything is drawn again (the clear
// goes out first among the frame's own bytes, never alone before it); (2) hands a
// `Frame` over the current buffer to the caller, who paints it from scratch;
// (3) sends the cells that differ from the previous frame; (4) hides the cursor
// when the frame set no position (moving it to the frame's hidden position, if
// any), else shows it there; then swaps the buffers
// and flushes the backend. A frame that changes no cell and leaves the cursor
// as it was writes nothing at all. While the backend still holds bytes of an
// earlier frame that the terminal has not taken (Backend::pending), a draw does
// nothing: the next one after they are out diffs against the last frame
// written. `draw_synchronized` does the same inside a
// synchronized update (mode 2026), so the terminal shows the frame at once.
//
// When a band of whole rows moved up or down between two frames (the
// transcript scrolled or followed new text) and moving them costs fewer bytes
// than writing them, the frame first scrolls that band on the terminal (a
// scroll region and CSI n S / CSI n T; see `find_row_scroll`), then writes the
// rows scrolled in and whatever else changed.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tui/backend.hpp"
#include "tui/buffer.hpp"
#include "tui/layout.hpp"

namespace qarv::tui {

// A band of rows [top, bottom) scrolled by `shift` rows: up (the rows move
// towards the top, blank rows come in at the bottom) when positive, down when
// negative.
struct RowScroll {
    std::uint16_t top = 0;
    std::uint16_t bottom = 0;
    int shift = 0;
    bool operator==(const RowScroll&) const = default;
};

// The scroll of whole rows that turns `previous` into something closer to
// `next` (same area), when it saves more bytes than its control sequence
// costs: the shift that most changed rows of `next` moved by, over the band
// where it gains most. Rows outside the band never move.
std::optional<RowScroll> find_row_scroll(const Buffer& previous, const Buffer& next);
// The same with the rows' hashes kept from frame to frame: `hashes` holds those
// of `previous` (worked out again unless it has one a row) and is left holding
// those of `next`, so a frame hashes only the rows that changed.
// `changed` is left with one entry a row, nonzero where the two differ (empty
// when the areas differ).
std::optional<RowScroll> find_row_scroll(const Buffer& previous, const Buffer& next,
                                         std::vector<std::uint64_t>& hashes, std::vector<char>& changed);
// The buffer as a terminal shows it after the scroll: the band's rows moved,
// the rows that came in blank (the default look).
void apply_row_scroll(Buffer& buffer, const RowScroll& scroll);
// The bytes of the scroll: SGR 0 (rows come in blank in the current
// background), the scroll region (DECSTBM), CSI n S or CSI n T, the region
// reset. Both region sequences leave the cursor at the top-left cell.
std::string row_scroll_sequence(const RowScroll& scroll);

class Frame {
public:
    Frame(Buffer& buffer, Rect area) : buffer_(&buffer), area_(area) {}

    Rect area() const { return area_; }
    Buffer& buffer_mut() { return *buffer_; }
    const Buffer& buffer() const { return *buffer_; }

    template <typename Widget>
    void render_widget(const Widget& widget, Rect area) {
        widget.render(area, *buffer_);
    }

    // Where the terminal's cursor is shown after this frame; without a call it
    // is hidden.
    void set_cursor_position(Position p) { cursor_ = p; }
    std::optional<Position> cursor_position() const { return cursor_; }
    // Where the hidden cursor is left when no visible position is set, so that
    // an input method opens its window there; without one, wherever drawing
    // ended.
    void set_hidden_cursor_position(std::optional<Position> p) { hidden_cursor_ = p; }
    std::optional<Position> hidden_cursor_position() const { return hidden_cursor_; }

private:
    Buffer* buffer_;
    Rect area_;
    std::optional<Position> cursor_;
    std::optional<Position> hidden_cursor_;
};

class Terminal {
public:
    // Reads the backend's size; writes nothing.
    explicit Terminal(Backend& backend);

    void draw(const std::function<void(Frame&)>& render);
    // `draw` bracketed by the synchronized-update marks (none for a frame that
    // writes nothing); a failed write still sends the closing mark.
    void draw_synchronized(const std::function<void(Frame&)>& render);
    // Clears the screen and forgets the previous frame, so the next draw sends
    // every cell.
    void clear();
    // Resizes both buffers and clears at once when the backend's size changed
    // (a frame's draw does the same, its clear written with the frame).
    void autoresize();
    void resize(Rect area);

    Rect area() const { return area_; }
    Backend& backend() { return backend_; }
    Buffer& current_buffer() { return buffers_[current_]; }
    const Buffer& previous_buffer() const { return buffers_[1 - current_]; }
    void hide_cursor();
    void show_cursor();

private:
    void draw_frame(const std::function<void(Frame&)>& render, bool synchronized);

    Backend& backend_;
    Buffer buffers_[2];
    int current_ = 0;
    Rect area_;
    std::vector<CellUpdate> updates_;
    // The row hashes of the last frame drawn (see find_row_scroll); empty when unknown.
    std::vector<std::uint64_t> row_hashes_;
    // Which rows of this frame differ from the last one, as the search found.
    std::vector<char> changed_rows_;
    // The cursor as the last frame left it (hidden: no position); unknown
    // after a clear or a show from outside a frame.
    bool cursor_known_ = false;
    std::optional<Position> cursor_;
    std::optional<Position> hidden_cursor_;
    // The size changed: the next frame's bytes start with a clear of the screen.
    bool clear_pending_ = false;
};

}  // namespace qarv::tui
