/*
 * Turns the bytes a terminal sends into key, mouse, focus and paste events, and can print an event
 * as text. Bytes gather in `pending_`, and `decode` takes one step at a time from its front
 * through `parse_one`, which picks a parser by the bytes after ESC. A step either consumes bytes,
 * with or without an event, or asks for more and leaves them held for the next `feed`. The `final`
 * flag runs through the parsers: `flush_timeout` sets it so that a held prefix, such as a lone
 * ESC, is settled at once. While `in_paste_` is set, bytes bypass the key parsers and collect in
 * `paste_` until the end marker arrives.
 */
#include "tui/input.hpp"

#include "common/utf8.hpp"
#include "tui/unicode.hpp"

#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <optional>

namespace qarv::tui {
namespace {

// Its length also sets how much of a paste `paste_step` may hold back: at most one byte less than
// the marker.
constexpr std::string_view kPasteEnd = "\x1b[201~";

// One decoding step over the held bytes.
struct Step {
    // With NeedMore the caller must leave the bytes where they are. With Done it moves on by
    // `length`, even when there is no event.
    enum class Result { NeedMore, Done } result = Result::Done;
    std::size_t length = 0;  // bytes consumed when Done
    std::optional<Event> event;
    // Set without an event; `decode` then switches to collecting paste text from the next byte on.
    bool starts_paste = false;

    static Step need() { return {Result::NeedMore, 0, std::nullopt, false}; }
    // Consumes bytes that mean nothing to the caller, so unknown sequences don't show up as typed
    // characters.
    static Step drop(std::size_t n) { return {Result::Done, n, std::nullopt, false}; }
    static Step with(std::size_t n, Event e) { return {Result::Done, n, std::move(e), false}; }
};

KeyEvent key(KeyCode code, std::uint8_t m = mods::kNone, KeyKind kind = KeyKind::Press) {
    return KeyEvent{code, m, kind};
}

std::uint8_t shift_if_upper(char32_t c) {
    // ASCII is settled here without a table lookup; other scripts need the Unicode case data of
    // utf8proc.
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? mods::kShift : mods::kNone;
    return utf8proc_isupper(static_cast<utf8proc_int32_t>(c)) ? mods::kShift : mods::kNone;
}

// A key from one byte or one UTF-8 character that is not ESC.
Step plain_key(std::string_view s, bool final) {
    const auto b = static_cast<unsigned char>(s[0]);
    // These come before the Ctrl range below, which covers 0x0D and 0x09 as well and would report
    // them as Ctrl+m and Ctrl+i.
    switch (b) {
        case 0x0D: return Step::with(1, key(KeyCode::of(KeyCode::Type::Enter)));
        case 0x09: return Step::with(1, key(KeyCode::of(KeyCode::Type::Tab)));
        case 0x7F: return Step::with(1, key(KeyCode::of(KeyCode::Type::Backspace)));
        case 0x00: return Step::with(1, key(KeyCode::ch(' '), mods::kControl));
        default: break;
    }
    // Ctrl with a letter sends the letter's place in the alphabet: 0x03 gives 'a' + 2, so Ctrl+c.
    if (b >= 0x01 && b <= 0x1A) return Step::with(1, key(KeyCode::ch(U'a' + (b - 1)), mods::kControl));
    // 0x1C to 0x1F become Ctrl+4 to Ctrl+7. 0x1B is left out of both ranges because `parse_one`
    // handles ESC itself.
    if (b >= 0x1C && b <= 0x1F) return Step::with(1, key(KeyCode::ch(U'4' + (b - 0x1C)), mods::kControl));
    if (b < 0x80) return Step::with(1, key(KeyCode::ch(b), shift_if_upper(b)));
    const utf8::Decoded d = utf8::decode_partial(s);
    // A character cut off by the end of the held bytes waits for its rest. On a final pass no rest
    // is expected, so all remaining bytes become one replacement character.
    if (d.len == 0) {
        if (!final) return Step::need();
        return Step::with(s.size(), key(KeyCode::ch(utf8::kReplacement)));
    }
    return Step::with(d.len, key(KeyCode::ch(d.cp), shift_if_upper(d.cp)));
}

// Parameters of a control sequence: fields split by ';', values by ':'.
struct Params {
    // Both limits size the fixed array below; `parse_params` marks a sequence that exceeds either
    // as not ok.
    static constexpr std::size_t kFields = 8;
    static constexpr std::size_t kValues = 4;
    std::array<std::array<std::optional<std::uint32_t>, kValues>, kFields> v{};
    std::size_t count = 0;  // fields seen
    bool ok = true;

    std::optional<std::uint32_t> get(std::size_t field, std::size_t sub = 0) const {
        // A field that was never seen and a field left empty both give nullopt. `sub` isn't
        // checked against `kValues`, so callers must keep it below that.
        if (field >= count) return std::nullopt;
        return v[field][sub];
    }
    std::uint32_t get_or(std::size_t field, std::size_t sub, std::uint32_t dflt) const {
        return get(field, sub).value_or(dflt);
    }
};

// Splits "1;5:3" into field 0 = {1} and field 1 = {5, 3}, with count 2. An empty text is ok with
// count 0, while ";5" has count 2 and an empty first field. A ninth field, a fifth value in a
// field or any other byte clears `ok`, and callers then discard the sequence.
Params parse_params(std::string_view text) {
    Params p;
    if (text.empty()) return p;
    std::size_t field = 0, sub = 0;
    p.count = 1;
    for (char ch : text) {
        if (ch == ';') {
            if (++field >= Params::kFields) return p.ok = false, p;
            sub = 0;
            p.count = field + 1;
        } else if (ch == ':') {
            if (++sub >= Params::kValues) return p.ok = false, p;
        } else if (ch >= '0' && ch <= '9') {
            auto& slot = p.v[field][sub];
            std::uint32_t cur = slot.value_or(0);
            // Capping after each digit keeps the next multiplication in range: 0x7FFFFFF * 10 + 9
            // still fits in 32 bits, so a long run of digits can't wrap round to a small number.
            cur = std::min<std::uint32_t>(cur * 10 + static_cast<std::uint32_t>(ch - '0'), 0x7FFFFFF);
            slot = cur;
        } else {
            p.ok = false;
            return p;
        }
    }
    return p;
}

// xterm's modifier parameter: 1 + bits (shift 1, alt 2, ctrl 4, super 8,
// hyper 16, meta 32; caps lock 64 and num lock 128 are states, not modifiers).
std::uint8_t modifiers_from(std::uint32_t param) {
    // The parameter 6 gives bits 5, so Shift and Ctrl. A 0 counts as no modifiers instead of
    // wrapping below zero.
    const std::uint32_t bits = param == 0 ? 0 : param - 1;
    std::uint8_t m = 0;
    if (bits & 1) m |= mods::kShift;
    if (bits & 2) m |= mods::kAlt;
    if (bits & 4) m |= mods::kControl;
    if (bits & 8) m |= mods::kSuper;
    if (bits & 16) m |= mods::kHyper;
    if (bits & 32) m |= mods::kMeta;
    return m;
}

// The kind is the second value of the modifier field: "1;5:3" is a release with Ctrl held. 1 and
// unknown numbers count as a press.
KeyKind kind_from(std::uint32_t param) {
    switch (param) {
        case 2: return KeyKind::Repeat;
        case 3: return KeyKind::Release;
        default: return KeyKind::Press;
    }
}

// The enhanced keyboard protocol's codes for keys without a character.
std::optional<KeyCode> functional_key(std::uint32_t code) {
    using T = KeyCode::Type;
    switch (code) {
        case 57358: return KeyCode::of(T::CapsLock);
        case 57359: return KeyCode::of(T::ScrollLock);
        case 57360: return KeyCode::of(T::NumLock);
        case 57361: return KeyCode::of(T::PrintScreen);
        case 57362: return KeyCode::of(T::Pause);
        case 57363: return KeyCode::of(T::Menu);
        default: break;
    }
    // The first code of the range is F13 and the last, 57398, is F35.
    if (code >= 57376 && code <= 57398) return KeyCode::f(13 + (code - 57376));
    // 57399 to 57408 give the characters '0' to '9', the same events as the digits of the main
    // keys.
    if (code >= 57399 && code <= 57408) return KeyCode::ch(U'0' + (code - 57399));
    switch (code) {
        case 57409: return KeyCode::ch('.');
        case 57410: return KeyCode::ch('/');
        case 57411: return KeyCode::ch('*');
        case 57412: return KeyCode::ch('-');
        case 57413: return KeyCode::ch('+');
        case 57414: return KeyCode::of(T::Enter);
        case 57415: return KeyCode::ch('=');
        case 57416: return KeyCode::ch(',');
        case 57417: return KeyCode::of(T::Left);
        case 57418: return KeyCode::of(T::Right);
        case 57419: return KeyCode::of(T::Up);
        case 57420: return KeyCode::of(T::Down);
        case 57421: return KeyCode::of(T::PageUp);
        case 57422: return KeyCode::of(T::PageDown);
        case 57423: return KeyCode::of(T::Home);
        case 57424: return KeyCode::of(T::End);
        case 57425: return KeyCode::of(T::Insert);
        case 57426: return KeyCode::of(T::Delete);
        case 57427: return KeyCode::of(T::KeypadBegin);
        default: break;
    }
    // Media and modifier keys keep the raw code as their value, so the receiver can still tell
    // them apart.
    if (code >= 57428 && code <= 57440) return KeyCode{T::Media, code};
    if (code >= 57441 && code <= 57454) return KeyCode{T::Modifier, code};
    return std::nullopt;
}

// Surrogates and numbers past the end of Unicode aren't characters and can't be encoded as UTF-8.
bool is_scalar(std::uint32_t c) { return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF); }

// A key given by its Unicode code point (CSI-u and modifyOtherKeys).
std::optional<KeyEvent> codepoint_key(std::uint32_t cp, std::optional<std::uint32_t> shifted,
                                      std::uint8_t m, KeyKind kind) {
    using T = KeyCode::Type;
    // This has to run first: the functional codes are valid code points in the private use area
    // and would otherwise come out as characters.
    if (auto f = functional_key(cp)) return key(*f, m, kind);
    if (!is_scalar(cp)) return std::nullopt;
    // xterm and tmux name a letter typed with Shift and another modifier by its
    // capital (Ctrl+Shift+C as 67 with Ctrl+Shift); the enhanced protocol names
    // the key itself, 'c' with Ctrl+Shift, and so does the event.
    if (cp >= 'A' && cp <= 'Z' && (m & mods::kShift) && (m & ~mods::kShift)) cp = cp - U'A' + U'a';
    KeyCode code;
    switch (cp) {
        case 27: code = KeyCode::of(T::Esc); break;
        case 13: code = KeyCode::of(T::Enter); break;
        // Shift stays in the modifiers for BackTab, which matches what CSI Z reports.
        case 9: code = KeyCode::of((m & mods::kShift) ? T::BackTab : T::Tab); break;
        case 127:
        case 8: code = KeyCode::of(T::Backspace); break;
        default: code = KeyCode::ch(cp); break;
    }
    // With shift held the terminal may report the shifted character itself.
    if ((m & mods::kShift) && shifted && is_scalar(*shifted) && *shifted >= 0x20) {
        // "49:33;2" is '1' with the shifted form '!' and Shift held. The event becomes '!' without
        // Shift, because the character already contains it. Control codes below 0x20 are not taken
        // as a shifted form.
        code = KeyCode::ch(*shifted);
        m &= static_cast<std::uint8_t>(~mods::kShift);
    }
    return key(code, m, kind);
}

// Codes of the form CSI n ~. The function keys are numbered with gaps at 16, 22, 27 and 30, hence
// a different offset for each range: 15 is F5, 17 is F6, 21 is F10, 23 is F11 and 34 is F20.
std::optional<KeyCode> tilde_key(std::uint32_t n) {
    using T = KeyCode::Type;
    switch (n) {
        case 1:
        case 7: return KeyCode::of(T::Home);
        case 2: return KeyCode::of(T::Insert);
        case 3: return KeyCode::of(T::Delete);
        case 4:
        case 8: return KeyCode::of(T::End);
        case 5: return KeyCode::of(T::PageUp);
        case 6: return KeyCode::of(T::PageDown);
        default: break;
    }
    if (n >= 11 && n <= 15) return KeyCode::f(n - 10);
    if (n >= 17 && n <= 21) return KeyCode::f(n - 11);
    if (n >= 23 && n <= 26) return KeyCode::f(n - 12);
    if (n >= 28 && n <= 29) return KeyCode::f(n - 13);
    if (n >= 31 && n <= 34) return KeyCode::f(n - 14);
    if (auto f = functional_key(n)) return f;
    return std::nullopt;
}

// Shared by CSI and SS3 sequences, so a change here affects both. CSI 'M' and SS3 'M' and 'E' are
// dealt with by the callers before they get here.
std::optional<KeyCode> letter_key(char final) {
    using T = KeyCode::Type;
    switch (final) {
        case 'A': return KeyCode::of(T::Up);
        case 'B': return KeyCode::of(T::Down);
        case 'C': return KeyCode::of(T::Right);
        case 'D': return KeyCode::of(T::Left);
        case 'H': return KeyCode::of(T::Home);
        case 'F': return KeyCode::of(T::End);
        case 'E': return KeyCode::of(T::KeypadBegin);
        case 'P': return KeyCode::f(1);
        case 'Q': return KeyCode::f(2);
        case 'R': return KeyCode::f(3);
        case 'S': return KeyCode::f(4);
        default: return std::nullopt;
    }
}

std::uint16_t coord(std::uint32_t one_based) {
    // Reports count cells from 1 and events from 0. A 0 stays 0 instead of wrapping, and large
    // values stop at the 16-bit maximum.
    if (one_based == 0) return 0;
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(one_based - 1, 0xFFFF));
}

// The button byte of a mouse report.
std::optional<MouseEvent> mouse_from(std::uint32_t cb, std::uint32_t x, std::uint32_t y) {
    // Bits 0 and 1 give the low part of the number, bits 6 and 7 move down to become its bits 2
    // and 3. So 65 is 1 | 4 = 5, a scroll down, while 32 is button 0 with the motion bit, a left
    // drag.
    const std::uint32_t button = (cb & 0x3) | ((cb & 0xC0) >> 4);
    const bool motion = (cb & 0x20) != 0;
    MouseEvent ev;
    ev.column = coord(x);
    ev.row = coord(y);
    if (cb & 4) ev.modifiers |= mods::kShift;
    if (cb & 8) ev.modifiers |= mods::kAlt;
    if (cb & 16) ev.modifiers |= mods::kControl;
    static constexpr std::array<MouseButton, 3> kButtons{MouseButton::Left, MouseButton::Middle,
                                                         MouseButton::Right};
    if (button <= 2) {
        ev.kind = motion ? MouseKind::Drag : MouseKind::Down;
        ev.button = kButtons[button];
    } else if (button == 3) {
        // Number 3 names no button: with motion the pointer just moved, without it some button was
        // released. `ev.button` keeps its default here.
        ev.kind = motion ? MouseKind::Moved : MouseKind::Up;
    } else if (motion && button <= 5) {
        // Tested before the scroll cases, so that 4 or 5 with the motion bit isn't taken for a
        // turn of the wheel.
        ev.kind = MouseKind::Moved;
    } else if (button == 4) {
        ev.kind = MouseKind::ScrollUp;
    } else if (button == 5) {
        ev.kind = MouseKind::ScrollDown;
    } else if (button == 6 && !motion) {
        ev.kind = MouseKind::ScrollLeft;
    } else if (button == 7 && !motion) {
        ev.kind = MouseKind::ScrollRight;
    } else {
        // Reached by numbers from 8 up, and by 6 or 7 with the motion bit.
        return std::nullopt;
    }
    return ev;
}

bool is_scroll(MouseKind k) {
    return k == MouseKind::ScrollUp || k == MouseKind::ScrollDown || k == MouseKind::ScrollLeft ||
           k == MouseKind::ScrollRight;
}

// A complete CSI sequence: `body` is what lies between "ESC [" and the final byte.
Step csi_dispatch(std::string_view body, char final, std::size_t length) {
    using T = KeyCode::Type;
    auto none = Step::drop(length);
    // The SGR mouse form: "<0;10;5" with 'M' is the left button pressed at column 9, row 4. The
    // '<' must be cut off first because `parse_params` rejects it.
    if (!body.empty() && body.front() == '<') {
        if (final != 'M' && final != 'm') return none;
        Params p = parse_params(body.substr(1));
        if (!p.ok || p.count != 3) return none;
        auto ev = mouse_from(p.get_or(0, 0, 0), p.get_or(1, 0, 1), p.get_or(2, 0, 1));
        if (!ev) return none;
        if (final == 'm') {
            // A wheel step has no release of its own, so only its 'M' form makes an event.
            if (is_scroll(ev->kind)) return none;
            // This form still names the button on release, so only the kind changes and the button
            // is kept.
            if (ev->kind == MouseKind::Down) ev->kind = MouseKind::Up;
        }
        return Step::with(length, *ev);
    }
    // Replies to queries (device attributes, keyboard flags, mode reports) and
    // anything with intermediate bytes carry no input.
    if (!body.empty() && (body.front() < '0' || body.front() > ';')) return none;
    Params p = parse_params(body);
    if (!p.ok) return none;
    // The second field holds the modifiers and, after a colon, the kind. Both default to 1,
    // meaning no modifiers and a press.
    const std::uint8_t m = modifiers_from(p.get_or(1, 0, 1));
    const KeyKind kind = kind_from(p.get_or(1, 1, 1));
    switch (final) {
        case 'I':
            return body.empty() ? Step::with(length, FocusGained{}) : none;
        case 'O':
            return body.empty() ? Step::with(length, FocusLost{}) : none;
        case 'Z':
            // Back tab implies Shift, so it is added even when the sequence has no modifier field.
            return Step::with(length, key(KeyCode::of(T::BackTab), m | mods::kShift, kind));
        case 'u': {
            auto cp = p.get(0, 0);
            if (!cp) return none;
            auto k = codepoint_key(*cp, p.get(0, 1), m, kind);
            return k ? Step::with(length, *k) : none;
        }
        case '~': {
            auto n = p.get(0, 0);
            if (!n) return none;
            // The paste start marker makes no event. The text follows it, and `paste_step` reports
            // it.
            if (*n == 200 && p.count == 1) {
                Step s = Step::drop(length);
                s.starts_paste = true;
                return s;
            }
            // The code point is the third field: "27;5;105" is Ctrl+i. The form has no field for a
            // shifted character or a release.
            if (*n == 27 && p.count >= 3) {  // xterm modifyOtherKeys
                auto cp = p.get(2, 0);
                if (!cp) return none;
                auto k = codepoint_key(*cp, std::nullopt, m, KeyKind::Press);
                return k ? Step::with(length, *k) : none;
            }
            auto code = tilde_key(*n);
            return code ? Step::with(length, key(*code, m, kind)) : none;
        }
        case 'M': {  // urxvt mouse: CSI Cb ; Cx ; Cy M
            if (p.count != 3) return none;
            std::uint32_t cb = p.get_or(0, 0, 0);
            // The button byte is sent with 32 added: 32 is a left press and 96 is 64, a scroll up.
            if (cb < 32) return none;
            auto ev = mouse_from(cb - 32, p.get_or(1, 0, 1), p.get_or(2, 0, 1));
            return ev ? Step::with(length, *ev) : none;
        }
        default:
            break;
    }
    auto code = letter_key(final);
    if (!code) return none;
    // Only "CSI 1 ; m R" is F3; other "CSI r ; c R" forms are cursor reports.
    if (final == 'R' && p.count > 0 && !(p.count == 2 && p.get_or(0, 0, 1) == 1)) return none;
    if (p.count > 2) return none;
    return Step::with(length, key(*code, m, kind));
}

Step parse_csi(std::string_view s, bool final) {
    // s starts with ESC [.
    if (s.size() == 2) return final ? Step::with(2, key(KeyCode::ch('['), mods::kAlt)) : Step::need();
    const auto c2 = s[2];
    // '[' and 'M' are both valid final bytes, so these two forms must be caught before the general
    // scan, which would end the sequence there and leave the bytes after it to be read as typed
    // keys.
    if (c2 == '[') {  // Linux console F1..F5: ESC [ [ A..E
        if (s.size() == 3) return final ? Step::drop(3) : Step::need();
        const char c = s[3];
        if (c >= 'A' && c <= 'E') return Step::with(4, key(KeyCode::f(1 + (c - 'A'))));
        // The fourth byte is not consumed and is decoded afresh.
        return Step::drop(3);
    }
    if (c2 == 'M') {  // X10 mouse: ESC [ M Cb Cx Cy, three raw bytes
        if (s.size() < 6) return final ? Step::drop(s.size()) : Step::need();
        auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(s[i])); };
        if (byte(3) < 32) return Step::drop(6);
        // Each coordinate has 32 added as well, so byte 33 is the first cell and comes out of
        // `coord` as 0.
        auto x = byte(4) >= 32 ? byte(4) - 32 : 0;
        auto y = byte(5) >= 32 ? byte(5) - 32 : 0;
        auto ev = mouse_from(byte(3) - 32, x, y);
        return ev ? Step::with(6, *ev) : Step::drop(6);
    }
    std::size_t i = 2;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // For ESC [ 1 ; 5 A the body is "1;5" and the length 6, counting ESC, '[' and the final
        // byte.
        if (b >= 0x40 && b <= 0x7E) return csi_dispatch(s.substr(2, i - 2), static_cast<char>(b), i + 1);
        if (b < 0x20 || b > 0x3F) return Step::drop(i);  // malformed: the byte starts anew
        // Bounds how long a sequence without a final byte can be held; whatever follows is decoded
        // as new input.
        if (i + 1 >= InputDecoder::kMaxSequence) return Step::drop(i + 1);
        ++i;
    }
    return final ? Step::drop(s.size()) : Step::need();
}

Step parse_ss3(std::string_view s, bool final) {
    // s starts with ESC O and has at least one more byte.
    std::size_t i = 2;
    std::uint32_t modifier = 1;
    // Some terminals put the modifier digit straight after the O: ESC O 5 P is Ctrl+F1.
    if (s[i] >= '1' && s[i] <= '9') {
        modifier = static_cast<std::uint32_t>(s[i] - '0');
        ++i;
        if (i >= s.size()) return final ? Step::drop(i) : Step::need();
    }
    const auto b = static_cast<unsigned char>(s[i]);
    // Not a final byte, so only the prefix is dropped and this byte is decoded again, for example
    // as the ESC of a new sequence.
    if (b < 0x40 || b > 0x7E) return Step::drop(i);
    const std::uint8_t m = modifiers_from(modifier);
    // The keypad's Enter in application mode; `letter_key` has no entry for it.
    if (b == 'M') return Step::with(i + 1, key(KeyCode::of(KeyCode::Type::Enter), m));
    if (b == 'E') return Step::drop(i + 1);
    auto code = letter_key(static_cast<char>(b));
    if (!code) return Step::drop(i + 1);
    return Step::with(i + 1, key(*code, m));
}

// Needs at least one byte. Each Done step consumes one or more bytes, which is what lets the loop
// in `decode` come to an end.
Step parse_one(std::string_view s, bool final) {
    if (s[0] != '\x1b') return plain_key(s, final);
    // A single ESC can be the Esc key or the first byte of a sequence, so it stays held until more
    // bytes or a timeout settle it.
    if (s.size() == 1) return final ? Step::with(1, key(KeyCode::of(KeyCode::Type::Esc))) : Step::need();
    switch (s[1]) {
        case '[': return parse_csi(s, final);
        case 'O':
            if (s.size() == 2)
                return final ? Step::with(2, key(KeyCode::ch('O'), mods::kAlt | mods::kShift)) : Step::need();
            return parse_ss3(s, final);
        case '\x1b':
            // Two Esc presses; the second ESC may still start a sequence.
            return Step::with(1, key(KeyCode::of(KeyCode::Type::Esc)));
        default: break;
    }
    // ESC before an ordinary key means Alt. When the character is incomplete, NeedMore goes back
    // unchanged and the ESC stays held with it.
    Step inner = plain_key(s.substr(1), final);
    if (inner.result == Step::Result::NeedMore) return inner;
    // A Done step from `plain_key` always carries a KeyEvent, so both the dereference and the
    // `get` hold. A new event-less result there would break this.
    auto k = std::get<KeyEvent>(*inner.event);
    k.modifiers |= mods::kAlt;
    return Step::with(inner.length + 1, k);
}

std::string key_name(const KeyEvent& k) {
    using T = KeyCode::Type;
    std::string out;
    if (k.modifiers & mods::kControl) out += "Ctrl+";
    if (k.modifiers & mods::kAlt) out += "Alt+";
    if (k.modifiers & mods::kSuper) out += "Super+";
    if (k.modifiers & mods::kHyper) out += "Hyper+";
    if (k.modifiers & mods::kMeta) out += "Meta+";
    if (k.modifiers & mods::kShift) out += "Shift+";
    // Indexed by the numeric value of KeyCode::Type, so the order and number of names must follow
    // that enum.
    static constexpr std::array<std::string_view, 27> kNames{
        "Char",      "Backspace", "Enter",    "Left",       "Right",       "Up",         "Down",
        "Home",      "End",       "PageUp",   "PageDown",   "Tab",         "BackTab",    "Delete",
        "Insert",    "F",         "Null",     "Esc",        "CapsLock",    "ScrollLock", "NumLock",
        "PrintScreen", "Pause",   "Menu",     "KeypadBegin", "Media",      "Modifier"};
    if (k.code.type == T::Char) {
        // A value that can't be encoded prints as the replacement character.
        append_utf8(out, is_scalar(k.code.value) ? k.code.value : utf8::kReplacement);
    } else {
        out += kNames[static_cast<std::size_t>(k.code.type)];
        if (k.code.type == T::F || k.code.type == T::Media || k.code.type == T::Modifier)
            out += std::to_string(k.code.value);
    }
    switch (k.kind) {
        case KeyKind::Press: out += " press"; break;
        case KeyKind::Repeat: out += " repeat"; break;
        case KeyKind::Release: out += " release"; break;
    }
    return out;
}

}  // namespace

// Ctrl+c gives "key Ctrl+c press", and a left click in the top-left cell gives "mouse down left
// 0,0".
std::string describe(const Event& event) {
    struct Visitor {
        std::string operator()(const FocusGained&) const { return "focus gained"; }
        std::string operator()(const FocusLost&) const { return "focus lost"; }
        std::string operator()(const KeyEvent& k) const { return "key " + key_name(k); }
        std::string operator()(const MouseEvent& m) const {
            // Both tables are indexed by enum value and must keep the order of MouseKind and
            // MouseButton.
            static constexpr std::array<std::string_view, 8> kKinds{
                "down", "up", "drag", "moved", "scroll-up", "scroll-down", "scroll-left", "scroll-right"};
            static constexpr std::array<std::string_view, 3> kButtons{"left", "middle", "right"};
            std::string out = "mouse ";
            out += kKinds[static_cast<std::size_t>(m.kind)];
            // Moves and scrolls have no meaningful button, so none is printed.
            if (m.kind == MouseKind::Down || m.kind == MouseKind::Up || m.kind == MouseKind::Drag) {
                out += ' ';
                out += kButtons[static_cast<std::size_t>(m.button)];
            }
            out += ' ' + std::to_string(m.column) + ',' + std::to_string(m.row);
            if (m.modifiers) out += " mods=" + std::to_string(m.modifiers);
            return out;
        }
        std::string operator()(const Paste& p) const { return "paste \"" + p.text + "\""; }
        std::string operator()(const Resize& r) const {
            return "resize " + std::to_string(r.columns) + "x" + std::to_string(r.rows);
        }
    };
    return std::visit(Visitor{}, event);
}

// Runs only while `in_paste_` is set, and expects `pending_` to begin with paste bytes, everything
// before them already erased.
void InputDecoder::paste_step(std::vector<Event>& out) {
    // pending_ holds paste bytes; look for the end marker.
    auto end = pending_.find(kPasteEnd);
    if (end != std::string::npos) {
        paste_.append(pending_, 0, end);
        // Bytes after the marker stay in `pending_`, where `decode` goes on to read them as keys.
        pending_.erase(0, end + kPasteEnd.size());
        // Sent even when the text is empty, for example when the marker arrives right after a
        // chunk was handed out, so that the paste is always closed.
        out.emplace_back(Paste{utf8::to_valid(paste_)});
        paste_.clear();
        in_paste_ = false;
        return;
    }
    // Keep a tail that may be the start of the end marker.
    std::size_t keep = 0;
    // Tries the longest tail first. If `pending_` ends in ESC [ 2 0, those 4 bytes stay; moved
    // into `paste_`, they would keep a marker split over two reads from ever being found.
    for (std::size_t n = std::min(pending_.size(), kPasteEnd.size() - 1); n > 0; --n) {
        if (std::string_view(pending_).substr(pending_.size() - n) == kPasteEnd.substr(0, n)) {
            keep = n;
            break;
        }
    }
    paste_.append(pending_, 0, pending_.size() - keep);
    pending_.erase(0, pending_.size() - keep);
    if (paste_.size() >= kMaxPasteChunk) {
        // Hand out what we have, keeping a character cut at the end for later.
        std::size_t cut = paste_.size();
        // Three bytes back are enough, since a UTF-8 character has at most four. With E2 82 at the
        // end, the lead byte is found at back = 2 and needs 3 bytes, so the cut goes before it.
        for (std::size_t back = 1; back <= 3 && back <= paste_.size(); ++back) {
            const auto b = static_cast<unsigned char>(paste_[paste_.size() - back]);
            if (b < 0x80) break;
            if (b >= 0xC0) {
                const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
                if (len > back) cut = paste_.size() - back;
                break;
            }
        }
        // The flag marks a piece with more to come; the closing piece above leaves it at its
        // default.
        out.emplace_back(Paste{utf8::to_valid(std::string_view(paste_).substr(0, cut)), true});
        paste_.erase(0, cut);
    }
}

void InputDecoder::decode(std::vector<Event>& out, bool final) {
    std::size_t pos = 0;
    while (true) {
        if (in_paste_) {
            // `paste_step` searches from the start of `pending_`, so the consumed start marker and
            // the keys before it must go first.
            pending_.erase(0, pos);
            pos = 0;
            paste_step(out);
            // Still inside the paste: all that is left in `pending_` is a possible piece of the
            // marker.
            if (in_paste_) return;
            continue;
        }
        if (pos >= pending_.size()) break;
        Step step = parse_one(std::string_view(pending_).substr(pos), final);
        if (step.result == Step::Result::NeedMore) break;
        pos += step.length;
        if (step.event) out.push_back(std::move(*step.event));
        if (step.starts_paste) in_paste_ = true;
    }
    // Consumed bytes are erased once at the end instead of after each event, which would shift the
    // rest of the buffer every time.
    pending_.erase(0, pos);
}

// Returns the events completed so far. An unfinished sequence or character stays in `pending_` and
// is joined with the next bytes, so reads may split the input anywhere.
std::vector<Event> InputDecoder::feed(std::string_view bytes) {
    std::vector<Event> out;
    pending_.append(bytes);
    decode(out, false);
    return out;
}

std::vector<Event> InputDecoder::flush_timeout() {
    std::vector<Event> out;
    // Inside a paste nothing is forced out: the held tail may be half of the end marker, and
    // decoding it as keys would lose the end of the paste.
    if (!in_paste_) decode(out, true);
    return out;
}

}  // namespace qarv::tui
