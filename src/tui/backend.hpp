// Where frames go: byte writers and the terminal backends.
//
// `AnsiBackend` turns the changed cells of a frame into ANSI bytes: a cursor
// move (CSI row;col H, 1-based) unless the cell directly follows the last
// drawn cell on the same row, one SGR sequence with the attribute and colour
// changes against the last drawn cell (only when something changed), then the
// symbol; after the last cell, one SGR 0 resets colours, underline colour and
// attributes. A cluster that terminals may draw narrower than its cells
// (tui::width_uncertain) is preceded by blanks over those cells and a move back,
// so no earlier text stays beside it; a zero-width joiner that ends a cluster
// is not sent. Every byte goes through a `Writer`. `TestBackend` is the same
// backend over a byte record and a settable size.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/buffer.hpp"
#include "tui/layout.hpp"

namespace qarv::tui {

// A byte sink. `write_all` takes all bytes or throws qarv::Error.
class Writer {
public:
    virtual ~Writer() = default;
    virtual void write_all(std::string_view bytes) = 0;
    virtual void flush() = 0;
    // Writes on with what earlier flushes left, without waiting; true while
    // some of it still waits for the terminal to take it.
    virtual bool pending() { return false; }
    // Writes everything left, waiting for the terminal as long as it takes.
    virtual void finish() { flush(); }
    // While on, a flush writes what the terminal takes at once and keeps the
    // rest for `pending`; while off (the default), a flush waits until all is written.
    virtual void hold_back(bool) {}
    // True while bytes of earlier flushes wait, without trying to write them.
    virtual bool held() const { return false; }
    // The descriptor the bytes go to, to wait until it takes more; -1 for none.
    virtual int fd() const { return -1; }
};

// Buffers bytes for a file descriptor and writes them on flush. Interrupted
// writes are retried; a write that accepts nothing fails with "failed to write
// whole buffer"; any other failure is thrown as qarv::Error. On a non-blocking
// descriptor a flush waits for it to take more (poll), unless `hold_back` is on.
class FdWriter final : public Writer {
public:
    // `owned`: the descriptor is the writer's own and is closed with it.
    explicit FdWriter(int fd, bool owned = false) : fd_(fd), owned_(owned) {}
    ~FdWriter() override;
    FdWriter(const FdWriter&) = delete;
    FdWriter& operator=(const FdWriter&) = delete;
    void write_all(std::string_view bytes) override;
    void flush() override;
    bool pending() override;
    void finish() override;
    void hold_back(bool on) override { hold_back_ = on; }
    bool held() const override { return !buffer_.empty(); }
    int fd() const override { return fd_; }

private:
    // Writes what the descriptor takes now; throws on a failure other than "would block".
    void write_some();

    int fd_;
    bool owned_ = false;
    bool hold_back_ = false;
    std::string buffer_;
};

// Collects the bytes in memory.
class StringWriter final : public Writer {
public:
    void write_all(std::string_view bytes) override { bytes_.append(bytes); }
    void flush() override {}
    const std::string& bytes() const { return bytes_; }
    std::string take() { return std::exchange(bytes_, {}); }

private:
    std::string bytes_;
};

// Hands the bytes to a function.
class CallbackWriter final : public Writer {
public:
    explicit CallbackWriter(std::function<void(std::string_view)> sink) : sink_(std::move(sink)) {}
    void write_all(std::string_view bytes) override { sink_(bytes); }
    void flush() override {}

private:
    std::function<void(std::string_view)> sink_;
};

enum class ClearType { All, AfterCursor, BeforeCursor, CurrentLine, UntilNewLine };

// The bytes for each kind: "\x1b[2J", "\x1b[J", "\x1b[1J", "\x1b[2K", "\x1b[K".
std::string_view clear_sequence(ClearType kind);

class Backend {
public:
    virtual ~Backend() = default;
    // Draws changed cells given in row-major order.
    virtual void draw(const std::vector<CellUpdate>& cells) = 0;
    virtual void hide_cursor() = 0;
    virtual void show_cursor() = 0;
    virtual void set_cursor_position(Position p) = 0;
    // Writes the clear sequence and flushes.
    virtual void clear_region(ClearType kind) = 0;
    virtual Size size() = 0;
    // Bytes for the terminal as they are (mode and control sequences).
    virtual void write_raw(std::string_view bytes) = 0;
    virtual void flush() = 0;
    // Bytes of an earlier frame still wait for the terminal (see Writer::pending).
    virtual bool pending() { return false; }
    // The same without trying to write them (see Writer::held).
    virtual bool held() const { return false; }
};

// The window size of a terminal file descriptor (TIOCGWINSZ); throws
// qarv::Error when it cannot be read.
Size terminal_size(int fd);

class AnsiBackend : public Backend {
public:
    AnsiBackend(Writer& out, std::function<Size()> size) : out_(out), size_(std::move(size)) {}

    void draw(const std::vector<CellUpdate>& cells) override;
    void hide_cursor() override;
    void show_cursor() override;
    void set_cursor_position(Position p) override;
    void clear_region(ClearType kind) override;
    Size size() override { return size_(); }
    void write_raw(std::string_view bytes) override;
    void flush() override;
    bool pending() override { return out_.pending(); }
    bool held() const override { return out_.held(); }

protected:
    // Called before the bytes of each drawn cell are produced; `commit` first
    // when the writer must see everything produced so far.
    virtual void before_cell(std::uint16_t, std::uint16_t, const Cell&) {}
    virtual void begin_draw() {}
    // Passes the bytes produced so far to the writer.
    void commit();
    Writer& writer() { return out_; }

private:
    // Space for n more bytes after those produced so far, and the end of the
    // bytes written into it.
    char* room(std::size_t n) {
        if (bytes_.size() - used_ < n) grow(n);
        return bytes_.data() + used_;
    }
    void grow(std::size_t n);
    void produced(const char* end) { used_ = static_cast<std::size_t>(end - bytes_.data()); }

    Writer& out_;
    std::function<Size()> size_;
    // The bytes produced and not yet committed: the first used_ of bytes_.
    std::string bytes_;
    std::size_t used_ = 0;
};

namespace detail {
struct TestBackendStore {
    StringWriter record;
    Size size;
};
}  // namespace detail

// The ANSI backend over an in-memory byte record, with a size set by the test.
class TestBackend : private detail::TestBackendStore, public AnsiBackend {
public:
    TestBackend(std::uint16_t width, std::uint16_t height)
        : detail::TestBackendStore{StringWriter(), Size{width, height}},
          AnsiBackend(record, [this] { return detail::TestBackendStore::size; }) {}

    void set_size(std::uint16_t width, std::uint16_t height) { detail::TestBackendStore::size = {width, height}; }
    const std::string& bytes() const { return record.bytes(); }
    std::string take_bytes() { return record.take(); }
};

}  // namespace qarv::tui
