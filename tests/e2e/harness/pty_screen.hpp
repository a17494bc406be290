// A child process on a real pseudo-terminal, its output fed into a libvterm
// screen that tests read back: cell text, attributes and colours, cursor
// position and visibility. Input bytes go to the child through the pty.
//
// Waiting is by polling the pty with a generous time-out; no test relies on
// timing beyond "eventually, within seconds".
#pragma once

#include <termios.h>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace qarv::test {

// What a terminal reads at the end of each frame (the synchronized update's end).
inline const std::string kFrameEnd = "\x1b[?2026l";

struct ScreenColor {
    enum class Kind { Default, Indexed, Rgb };
    Kind kind = Kind::Default;
    std::uint8_t index = 0;  // Indexed
    std::uint8_t r = 0, g = 0, b = 0;  // Rgb
    bool operator==(const ScreenColor&) const = default;
};

struct ScreenCell {
    std::string text;  // the cell's characters (empty for a blank or a wide symbol's right half)
    int width = 1;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool reverse = false;
    bool strike = false;
    ScreenColor fg;
    ScreenColor bg;
};

struct ScreenCursor {
    int row = 0;
    int col = 0;
    bool visible = true;
};

class PtyScreen {
public:
    using Clock = std::chrono::steady_clock;
    // Generous: a wait returns as soon as its condition holds, and CI's two
    // cores run four sanitized end-to-end tests at once.
    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};

    PtyScreen(int cols, int rows);
    ~PtyScreen();
    PtyScreen(const PtyScreen&) = delete;
    PtyScreen& operator=(const PtyScreen&) = delete;

    // Starts a program (argv[0] searched on PATH) with the variables of
    // `unset` removed from its environment, then those of `env` set (a later
    // one wins); the child's stdin, stdout and stderr are the pty.
    void spawn(const std::vector<std::string>& argv,
               const std::vector<std::pair<std::string, std::string>>& env = {},
               const std::vector<std::string>& unset = {});
    // Forks a child that runs `body` on the pty and exits with its result.
    void spawn_function(const std::function<int()>& body);

    // Sends bytes to the child as typed input.
    void send(std::string_view bytes);
    // Changes the pty's window size (the child gets SIGWINCH) and the screen's.
    void resize(int cols, int rows);

    // Reads what the child wrote within `timeout` (at least one poll).
    void pump(std::chrono::milliseconds timeout = std::chrono::milliseconds(50));
    // Pumps until pred() holds; false on time-out.
    bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = kDefaultTimeout);
    // Pumps until the screen shows `text` somewhere; false on time-out.
    bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout = kDefaultTimeout);
    // Waits for the child to exit and returns its exit status (128 + signal
    // when killed), or nothing on time-out.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = kDefaultTimeout);

    int cols() const { return cols_; }
    int rows() const { return rows_; }
    ScreenCell cell(int row, int col) const;
    // One row's text, trailing blanks removed.
    std::string row_text(int row) const;
    // Every row joined by line feeds.
    std::string screen_text() const;
    // The cell (row, column) where `text` starts on the first row showing it.
    std::optional<std::pair<int, int>> find_text(std::string_view text) const;
    ScreenCursor cursor() const;
    // The pty's terminal modes (shared by both ends); false when unavailable.
    bool terminal_mode(termios& out) const { return master_ >= 0 && ::tcgetattr(master_, &out) == 0; }
    // Every byte the child wrote so far.
    const std::string& output() const { return output_; }
    pid_t pid() const { return pid_; }

private:
    void feed(const char* data, std::size_t len);
    void reap(bool block);

    int cols_;
    int rows_;
    int master_ = -1;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
    bool cursor_visible_ = true;
    std::string output_;
};

}  // namespace qarv::test
