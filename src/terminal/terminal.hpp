// Taking over the terminal for the full screen, and giving it back.
//
//   terminal::StdTerminalIo io;                       // stdout + the controlling tty
//   auto entered = terminal::init(io);                // raw mode, alternate screen, reporting modes
//   if (!entered) { print "Error: ..."; exit 1 }
//   TerminalGuard& guard = entered->guard;
//   guard.suspend();  ... print on the plain terminal ...  guard.resume();
//   terminal::release(io);                            // at the very end: show the cursor
//
// The modes: raw input (the original attributes kept for the restore), the
// alternate screen without autowrap, mouse reporting (normal, button-event, any-event, urxvt,
// SGR), bracketed paste, focus events, the keyboard modes (enhancement flag 1
// and, for terminals that only know xterm's way, modifyOtherKeys level 2; not
// in replay runs, which keep the keyboard unenhanced) and the window title.
// `suspend` undoes all of it, in reverse, and never fails; `resume` redoes it.
// While the modes are on, a crash (fatal signal or std::terminate, through
// rt::fatal) writes the same restore sequence with async-signal-safe calls.
//
// Everything goes through `TerminalIo`, so tests record the exact bytes.
#pragma once

#include <tl/expected.hpp>

#include <termios.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace qarv::terminal {

inline constexpr std::string_view kEnterAltScreen = "\x1b[?1049h";
inline constexpr std::string_view kLeaveAltScreen = "\x1b[?1049l";
// Autowrap off while the full screen is drawn, so that a glyph a terminal draws
// wider than counted is cut at the right edge instead of spilling onto the next row.
inline constexpr std::string_view kAutowrapOff = "\x1b[?7l";
inline constexpr std::string_view kAutowrapOn = "\x1b[?7h";
inline constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1015h\x1b[?1006h";
inline constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1015l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
inline constexpr std::string_view kPasteOn = "\x1b[?2004h";
inline constexpr std::string_view kPasteOff = "\x1b[?2004l";
inline constexpr std::string_view kFocusOn = "\x1b[?1004h";
inline constexpr std::string_view kFocusOff = "\x1b[?1004l";
inline constexpr std::string_view kKeyboardPush = "\x1b[>1u";
inline constexpr std::string_view kKeyboardPop = "\x1b[<1u";
// xterm's modifyOtherKeys: level 2 reports every key with modifiers as
// CSI 27 ; modifiers ; code ~ (so Shift+Enter is no longer a plain CR).
inline constexpr std::string_view kModifyKeysOn = "\x1b[>4;2m";
inline constexpr std::string_view kModifyKeysOff = "\x1b[>4;0m";
inline constexpr std::string_view kHideCursor = "\x1b[?25l";
inline constexpr std::string_view kShowCursor = "\x1b[?25h";
inline constexpr std::string_view kDefaultPointer = "\x1b]22;default\x07";
inline constexpr std::string_view kTitle = "Qarv";

// OSC 0 with the title, ended by BEL.
std::string title_sequence(std::string_view title);

struct Size {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
};

// Where the last-resort restore on a crash writes, and what it restores.
struct CrashTarget {
    int out_fd = -1;  // -1: no crash restore
    int tty_fd = -1;  // -1: no attributes to restore
    bool have_attributes = false;
    termios original{};
};

// The terminal as the guard drives it.
class TerminalIo {
public:
    virtual ~TerminalIo() = default;
    virtual std::error_code write(std::string_view bytes) = 0;
    virtual std::error_code flush() = 0;
    virtual std::error_code enable_raw() = 0;
    virtual std::error_code disable_raw() = 0;
    virtual std::error_code size(Size& out) = 0;
    virtual CrashTarget crash_target() const { return {}; }
};

// Standard output for the sequences; raw mode and size on the controlling
// terminal (standard input when it is a terminal, else "/dev/tty").
class StdTerminalIo final : public TerminalIo {
public:
    StdTerminalIo();
    ~StdTerminalIo() override;
    StdTerminalIo(const StdTerminalIo&) = delete;
    StdTerminalIo& operator=(const StdTerminalIo&) = delete;

    std::error_code write(std::string_view bytes) override;
    std::error_code flush() override;
    std::error_code enable_raw() override;
    std::error_code disable_raw() override;
    std::error_code size(Size& out) override;
    CrashTarget crash_target() const override;

private:
    int out_fd_ = 1;
    int tty_fd_ = -1;
    bool own_tty_ = false;
    bool have_original_ = false;
    bool raw_ = false;
    termios original_{};
    std::string buffer_;
};

struct Entered;

// True when the run is a replay (QARV_REPLAY_FIXTURE set, any value).
bool replay_from_env();

class TerminalGuard {
public:
    TerminalGuard(TerminalIo& io, bool replay) : io_(&io), replay_(replay) {}
    TerminalGuard(TerminalGuard&& other) noexcept;
    TerminalGuard& operator=(TerminalGuard&&) = delete;
    TerminalGuard(const TerminalGuard&) = delete;
    ~TerminalGuard();  // suspends

    // Mouse reporting, bracketed paste and focus events on; then, outside replay
    // runs, the keyboard modes (the enhancement flags pushed, modifyOtherKeys
    // on). Returns the first I/O error.
    std::error_code enable_raw_modes();
    // Restores the terminal for the shell; idempotent, never fails.
    void suspend() noexcept;
    // Re-enters the modes after `suspend`. Returns the first I/O error.
    std::error_code resume();

    bool active() const noexcept { return active_; }
    // The keyboard modes are on and must be undone.
    bool keyboard_pushed() const noexcept { return keyboard_pushed_; }

private:
    friend tl::expected<Entered, std::error_code> init(TerminalIo& io, bool replay);

    TerminalIo* io_;
    bool replay_ = false;
    bool active_ = false;
    bool keyboard_pushed_ = false;
};

struct Entered {
    TerminalGuard guard;
    Size size;  // the terminal's size when the modes were entered
};

// Raw mode on, the alternate screen, then the guard's modes and the title.
// Returns the first I/O error; a failure after raw mode is on undoes what was done.
tl::expected<Entered, std::error_code> init(TerminalIo& io, bool replay);
inline tl::expected<Entered, std::error_code> init(TerminalIo& io) { return init(io, replay_from_env()); }

// At the very end of the interactive run: shows the cursor. Errors are ignored.
void release(TerminalIo& io) noexcept;

// Suspends the guard whose modes are on, if any (raw mode off, the normal
// screen back), so that plain text can be printed; its owner may resume it.
void restore_active() noexcept;

}  // namespace qarv::terminal
