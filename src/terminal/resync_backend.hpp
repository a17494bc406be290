// The backend the program draws through: the ANSI backend over a writer that
// can put an explicit cursor move in front of the next bytes.
//
// Terminals and fonts do not agree on the width of some symbols (arrows,
// geometric shapes, dingbats, mathematical symbols, characters outside the
// basic plane, multi-character clusters). The ANSI backend writes adjacent
// cells without cursor moves, so after such a symbol the rest of the row could
// land a column off. While drawing, the backend remembers the column right of
// each such symbol; when the next drawn cell sits exactly there it sets the
// pending-resync position, and the writer emits a move to that position before
// the cell's first byte. A cell elsewhere gets the ANSI backend's own move.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "tui/backend.hpp"

namespace qarv::resync_backend {

// True when the terminal may draw the symbol at another width than ours: one
// character at U+10000 or above, or in U+2100-U+24FF, U+25A0-U+27FF or
// U+2900-U+2BFF, except U+23A2 and U+23A3; several characters when any is not
// ASCII. False for the empty symbol and for ASCII.
bool needs_resync(std::string_view symbol);

// The pending-resync cell (column, row), shared by the backend and its writer;
// empty until a resync is due. Used on one thread only.
using PendingResync = std::shared_ptr<std::optional<tui::Position>>;

inline PendingResync make_pending_resync() { return std::make_shared<std::optional<tui::Position>>(); }

// Standard output plus the pending-resync cell: every write first takes the
// pending position (leaving it empty) and, when there was one, writes a
// cursor move to it.
class ResyncWriter final : public tui::Writer {
public:
    ResyncWriter(tui::Writer& out, PendingResync pending) : out_(out), pending_(std::move(pending)) {}
    void write_all(std::string_view bytes) override;
    void flush() override { out_.flush(); }
    bool pending() override { return out_.pending(); }
    void finish() override { out_.finish(); }
    void hold_back(bool on) override { out_.hold_back(on); }
    bool held() const override { return out_.held(); }
    int fd() const override { return out_.fd(); }

private:
    tui::Writer& out_;
    PendingResync pending_;
};

namespace detail {
struct ResyncWriterStore {
    ResyncWriter resync_writer;
};
}  // namespace detail

class ResyncBackend : private detail::ResyncWriterStore, public tui::AnsiBackend {
public:
    // `out` is standard output's writer; `size` reads the terminal's size.
    ResyncBackend(tui::Writer& out, PendingResync pending, std::function<tui::Size()> size);

    const PendingResync& pending() const { return pending_; }

protected:
    void begin_draw() override;
    void before_cell(std::uint16_t x, std::uint16_t y, const tui::Cell& cell) override;

private:
    PendingResync pending_;
    std::optional<tui::Position> follow_;  // right of the last cell, when it needs a resync
};

}  // namespace qarv::resync_backend
