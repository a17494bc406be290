// Terminal input decoding: raw bytes from the terminal to input events.
//
//   tui::InputDecoder decoder;
//   for (const tui::Event& ev : decoder.feed(bytes)) ...
//   if (decoder.wants_timeout()) ... after a short quiet wait: decoder.flush_timeout()
//
// The decoder is pure and incremental: a sequence cut across two reads is held
// until the rest arrives, and nothing blocks. Ambiguous bytes are decoded the way
// the input filter and the key map expect them:
// - a lone ESC is held; only `flush_timeout` (called after a short wait without
//   further input) turns it into the Esc key;
// - ESC followed by a byte that starts no escape sequence is Alt+that key, so a
//   stray OSC reply "ESC ] 11 ; rgb:... BEL" arrives as Alt+], plain characters
//   and Ctrl+G (BEL), and a reply ended by "ESC \" ends with Alt+\;
// - control bytes are Ctrl+letter (0x01..0x1A, BEL is Ctrl+G), 0x00 is Ctrl+Space,
//   0x1C..0x1F are Ctrl+4..Ctrl+7; CR is Enter, TAB is Tab, DEL is Backspace;
// - an upper-case character carries SHIFT.
// Understood sequences: CSI and SS3 cursor and function keys (F1..F20 by their
// legacy codes, F13..F35 as CSI-u codes) with xterm modifiers; CSI-u keys of the
// keyboard enhancement protocol with modifiers and press/repeat/release kinds;
// xterm's modifyOtherKeys form CSI 27;m;c~ (a key reported in either form gives
// the event the enhancement protocol gives it: a capital letter with Shift and
// another modifier is the letter's key); SGR, urxvt and X10 mouse reports;
// bracketed paste; focus in and out. Unknown or malformed sequences are dropped
// whole; a sequence that grows past a fixed limit is dropped, so garbage never
// makes the decoder hold more than a few hundred bytes (a paste is handed out
// in pieces once it passes kMaxPasteChunk).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qarv::tui {

// Modifier bits.
namespace mods {
inline constexpr std::uint8_t kNone = 0;
inline constexpr std::uint8_t kShift = 1;
inline constexpr std::uint8_t kControl = 2;
inline constexpr std::uint8_t kAlt = 4;
inline constexpr std::uint8_t kSuper = 8;
inline constexpr std::uint8_t kHyper = 16;
inline constexpr std::uint8_t kMeta = 32;
}  // namespace mods

enum class KeyKind : std::uint8_t { Press, Repeat, Release };

struct KeyCode {
    enum class Type : std::uint8_t {
        Char,
        Backspace,
        Enter,
        Left,
        Right,
        Up,
        Down,
        Home,
        End,
        PageUp,
        PageDown,
        Tab,
        BackTab,
        Delete,
        Insert,
        F,  // function key, number in `value`
        Null,
        Esc,
        CapsLock,
        ScrollLock,
        NumLock,
        PrintScreen,
        Pause,
        Menu,
        KeypadBegin,
        Media,     // media key, the protocol's code in `value`
        Modifier,  // a modifier key pressed alone, the protocol's code in `value`
    };
    Type type = Type::Null;
    char32_t value = 0;  // the character for Char, the number for F

    static constexpr KeyCode ch(char32_t c) { return {Type::Char, c}; }
    static constexpr KeyCode f(unsigned n) { return {Type::F, static_cast<char32_t>(n)}; }
    static constexpr KeyCode of(Type t) { return {t, 0}; }
    friend bool operator==(const KeyCode&, const KeyCode&) = default;
};

struct KeyEvent {
    KeyCode code;
    std::uint8_t modifiers = mods::kNone;
    KeyKind kind = KeyKind::Press;
    friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class MouseButton : std::uint8_t { Left, Middle, Right };

enum class MouseKind : std::uint8_t {
    Down,
    Up,
    Drag,
    Moved,
    ScrollUp,
    ScrollDown,
    ScrollLeft,
    ScrollRight,
};

struct MouseEvent {
    MouseKind kind = MouseKind::Moved;
    MouseButton button = MouseButton::Left;  // meaningful for Down, Up and Drag
    std::uint16_t column = 0;                // zero-based
    std::uint16_t row = 0;                   // zero-based
    std::uint8_t modifiers = mods::kNone;    // SHIFT, ALT, CONTROL
    friend bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct FocusGained {
    friend bool operator==(const FocusGained&, const FocusGained&) = default;
};
struct FocusLost {
    friend bool operator==(const FocusLost&, const FocusLost&) = default;
};
struct Paste {
    std::string text;  // valid UTF-8 (invalid bytes become U+FFFD)
    bool more = false;  // a piece of a longer paste: its next piece follows
    friend bool operator==(const Paste&, const Paste&) = default;
};
struct Resize {
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    friend bool operator==(const Resize&, const Resize&) = default;
};

using Event = std::variant<FocusGained, FocusLost, KeyEvent, MouseEvent, Paste, Resize>;

// A readable rendering of an event, for logs and test failures
// ("key Ctrl+c press", "mouse down left 3,4", "paste \"ab\"").
std::string describe(const Event& event);

class InputDecoder {
public:
    // Longest escape sequence held while waiting for its end.
    static constexpr std::size_t kMaxSequence = 256;
    // A paste longer than this is handed out in several Paste events, each but
    // the last flagged `more`.
    static constexpr std::size_t kMaxPasteChunk = 1 << 20;

    // Decodes as much of the bytes seen so far as is complete.
    std::vector<Event> feed(std::string_view bytes);

    // Resolves what is held after a quiet wait: a lone ESC becomes Esc, ESC [
    // becomes Alt+[, ESC O becomes Alt+Shift+O, a cut UTF-8 character becomes
    // U+FFFD and a cut escape sequence is dropped. A paste in progress stays.
    std::vector<Event> flush_timeout();

    // True when bytes are held that only a quiet wait can resolve (not inside
    // a paste, which waits for its end marker however long it takes).
    bool wants_timeout() const noexcept { return !pending_.empty() && !in_paste_; }

    // Bytes currently held (bounded by kMaxSequence, or kMaxPasteChunk in a paste).
    std::size_t held() const noexcept { return pending_.size() + paste_.size(); }

private:
    void decode(std::vector<Event>& out, bool final);
    void paste_step(std::vector<Event>& out);

    std::string pending_;
    bool in_paste_ = false;
    std::string paste_;
};

}  // namespace qarv::tui
