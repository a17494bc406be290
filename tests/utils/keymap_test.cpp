/*
 * Checks action_for, which turns a key code and its modifiers into one 32-bit action. The result
 * is an editing command made by edit(n), a character's own code point, or kNone when the key means
 * nothing here. One table covers the bindings and their near misses, and a second test shows that
 * the kind of event plays no part.
 */
#include "utils/keymap.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace qarv::utils::keymap {
namespace {

using tui::KeyCode;
using tui::KeyEvent;
using T = KeyCode::Type;
namespace m = tui::mods;

// U alone is the Super modifier, while in U'z' the same letter is the prefix of a char32_t
// literal.
constexpr std::uint8_t S = m::kShift, C = m::kControl, A = m::kAlt, U = m::kSuper;

// Builds press events; KindIsNotLookedAt covers the other kinds.
KeyEvent key(KeyCode code, std::uint8_t mods) { return KeyEvent{code, mods, tui::KeyKind::Press}; }

TEST(KeyMap, EveryRowOfTheTable) {
    struct Case {
        KeyCode code;
        std::uint8_t mods;
        // Either edit(n), kNone or a plain code point. The 10 given for Shift+Enter and Ctrl+J is
        // the newline character.
        std::uint32_t want;
    };
    // Shift adds 6 to a movement: Left goes from 0 to 6, and from 2 to 8 when Ctrl or Alt asks for
    // the longer step. Ctrl or Alt adds 3 to a deletion: Backspace goes from 14 to 17, Delete from
    // 15 to 18. Letters are stricter about modifiers, so Ctrl+A still works with Shift but not
    // with Alt, and Alt+B fails with Ctrl. An upper-case K matches only when Shift is reported
    // too. Characters that match no binding come back as themselves with no modifier or with
    // Shift.
    const std::vector<Case> cases = {
        {KeyCode::ch(U'z'), U, edit(22)},
        {KeyCode::ch(U'y'), U, edit(23)},
        {KeyCode::ch(U'z'), U | S, kNone},
        {KeyCode::ch(U'Z'), U, kNone},
        {KeyCode::of(T::Backspace), 0, edit(14)},
        {KeyCode::of(T::Backspace), S, edit(14)},
        {KeyCode::of(T::Backspace), C, edit(17)},
        {KeyCode::of(T::Backspace), A, edit(17)},
        {KeyCode::of(T::Enter), S, 10},
        {KeyCode::of(T::Enter), S | C, 10},
        {KeyCode::of(T::Enter), 0, kNone},
        {KeyCode::of(T::Enter), A, kNone},
        {KeyCode::of(T::Left), 0, edit(0)},
        {KeyCode::of(T::Left), C, edit(2)},
        {KeyCode::of(T::Left), A, edit(2)},
        {KeyCode::of(T::Left), S, edit(6)},
        {KeyCode::of(T::Left), S | C, edit(8)},
        {KeyCode::of(T::Left), S | A, edit(8)},
        {KeyCode::of(T::Right), 0, edit(1)},
        {KeyCode::of(T::Right), C | A, edit(3)},
        {KeyCode::of(T::Right), S, edit(7)},
        {KeyCode::of(T::Right), S | A, edit(9)},
        {KeyCode::of(T::Home), 0, edit(4)},
        {KeyCode::of(T::Home), C, edit(4)},
        {KeyCode::of(T::Home), S, edit(10)},
        {KeyCode::of(T::End), 0, edit(5)},
        {KeyCode::of(T::End), S | C, edit(11)},
        {KeyCode::of(T::Delete), 0, edit(15)},
        {KeyCode::of(T::Delete), C, edit(18)},
        {KeyCode::of(T::Delete), A, edit(18)},
        {KeyCode::f(6), 0, edit(13)},
        {KeyCode::f(6), C | A | S, edit(13)},
        {KeyCode::f(7), 0, edit(12)},
        {KeyCode::ch(U'a'), C, edit(4)},
        {KeyCode::ch(U'a'), C | S, edit(4)},
        {KeyCode::ch(U'a'), C | A, kNone},
        {KeyCode::ch(U'e'), C, edit(5)},
        {KeyCode::ch(U'b'), A, edit(2)},
        {KeyCode::ch(U'b'), A | C, kNone},
        {KeyCode::ch(U'f'), A, edit(3)},
        {KeyCode::ch(U'j'), C, 10},
        {KeyCode::ch(U'k'), C, edit(20)},
        {KeyCode::ch(U'k'), C | S, edit(16)},
        {KeyCode::ch(U'K'), C | S, edit(16)},
        {KeyCode::ch(U'K'), C | S | U, edit(16)},
        {KeyCode::ch(U'K'), C, kNone},
        {KeyCode::ch(U'k'), C | A, kNone},
        {KeyCode::ch(U'u'), C, edit(19)},
        {KeyCode::ch(U'w'), C, edit(17)},
        // Lettered rows whose condition fails fall back to the character.
        {KeyCode::ch(U'a'), 0, U'a'},
        {KeyCode::ch(U'b'), S, U'b'},
        {KeyCode::ch(U'A'), S, U'A'},
        {KeyCode::ch(U'a'), A, kNone},
        {KeyCode::ch(U'x'), C, kNone},
        {KeyCode::ch(U'x'), U, kNone},
        {KeyCode::ch(U'é'), 0, U'é'},
        {KeyCode::ch(U'中'), S, U'中'},
        {KeyCode::ch(U' '), 0, U' '},
        {KeyCode::of(T::Up), 0, kNone},
        {KeyCode::of(T::Down), S, kNone},
        {KeyCode::of(T::PageUp), 0, kNone},
        {KeyCode::of(T::PageDown), 0, kNone},
        {KeyCode::of(T::Tab), 0, kNone},
        {KeyCode::of(T::BackTab), S, kNone},
        {KeyCode::of(T::Insert), 0, kNone},
        {KeyCode::of(T::Esc), 0, kNone},
        {KeyCode::f(1), 0, kNone},
        {KeyCode::f(12), 0, kNone},
    };
    for (const auto& c : cases) {
        // EXPECT lets the remaining rows run after a mismatch, so the message has to name the key
        // by its type, value and modifiers.
        EXPECT_EQ(action_for(key(c.code, c.mods)), c.want)
            << "type " << static_cast<int>(c.code.type) << " value " << static_cast<std::uint32_t>(c.code.value)
            << " mods " << int(c.mods);
    }
}

// A release maps to the same action as a press. A caller that must not act twice on one key has to
// look at the kind before it calls action_for.
TEST(KeyMap, KindIsNotLookedAt) {
    for (auto kind : {tui::KeyKind::Press, tui::KeyKind::Repeat, tui::KeyKind::Release}) {
        EXPECT_EQ(action_for(KeyEvent{KeyCode::of(T::Left), 0, kind}), edit(0));
    }
}

}  // namespace
}  // namespace qarv::utils::keymap
