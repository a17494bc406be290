/*
 * Maps one key press to one number by testing in a fixed order: the Super shortcuts, keys that are
 * not characters, characters held with Control or Alt, and last plain text. Each match returns at
 * once, so a character counts as text only when no shortcut claimed it. No state is kept between
 * presses.
 */
#include "utils/keymap.hpp"

namespace qarv::utils::keymap {
namespace {

using tui::KeyCode;
namespace mods = tui::mods;

}  // namespace

std::uint32_t action_for(const tui::KeyEvent& key) {
    const std::uint8_t m = key.modifiers;
    const bool shift = (m & mods::kShift) != 0;
    const bool ctrl = (m & mods::kControl) != 0;
    const bool alt = (m & mods::kAlt) != 0;
    const bool word = ctrl || alt;
    const KeyCode::Type type = key.code.type;

    if (type == KeyCode::Type::Char && m == mods::kSuper) {
        if (key.code.value == U'z') return edit(22);
        if (key.code.value == U'y') return edit(23);
    }
    switch (type) {
        case KeyCode::Type::Backspace:
            return word ? edit(17) : edit(14);
        case KeyCode::Type::Enter:
            return shift ? 10 : kNone;
        case KeyCode::Type::Left:
            // The numbers are laid out so that the modifiers add up: Left gives 0, 2 by word, 6
            // with Shift and 8 with both; Right gives 1, 3, 7 and 9.
            return edit((shift ? 6 : 0) + (word ? 2 : 0));
        case KeyCode::Type::Right:
            return edit((shift ? 7 : 1) + (word ? 2 : 0));
        case KeyCode::Type::Home:
            return shift ? edit(10) : edit(4);
        case KeyCode::Type::End:
            return shift ? edit(11) : edit(5);
        case KeyCode::Type::Delete:
            return word ? edit(18) : edit(15);
        case KeyCode::Type::F:
            if (key.code.value == 6) return edit(13);
            if (key.code.value == 7) return edit(12);
            return kNone;
        case KeyCode::Type::Char:
            break;
        default:
            return kNone;
    }

    const char32_t c = key.code.value;
    // Control and Alt held together match neither this block nor the next, and end as kNone.
    if (ctrl && !alt) {
        switch (c) {
            case U'a':
                return edit(4);
            case U'e':
                return edit(5);
            case U'j':
                return 10;
            case U'k':
                return shift ? edit(16) : edit(20);
            case U'K':
                if (shift) return edit(16);
                break;
            case U'u':
                return edit(19);
            case U'w':
                return edit(17);
            default:
                break;
        }
    }
    if (alt && !ctrl) {
        if (c == U'b') return edit(2);
        if (c == U'f') return edit(3);
    }
    // The bound keeps a character value from being read as an editing command.
    if ((m == mods::kNone || m == mods::kShift) && c < kEdit) return static_cast<std::uint32_t>(c);
    return kNone;
}

}  // namespace qarv::utils::keymap
