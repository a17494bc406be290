/*
 * Turns key presses and wheel steps into changes of the approval dialog or into an answer.
 * handle_key first maps the key to an Action, which then moves the highlighted row, scrolls the
 * detail text or goes to choose. choose drops the answer while another is on its way or the dialog
 * is too fresh, and otherwise calls respond. The functions work on the state in app.approval,
 * which has to exist before they are called.
 */
#include "approval/input.hpp"

#include <algorithm>

#include "approval/approval.hpp"
#include "event_loop/app.hpp"
#include "server/process.hpp"

namespace qarv::approval::input {

using tui::KeyCode;

std::optional<Action> key_action(const tui::KeyEvent& key) {
    // A key with a modifier gives no action, so Ctrl+Y does not count as "y"; neither do release
    // and repeat events.
    if (key.kind != tui::KeyKind::Press || key.modifiers != tui::mods::kNone) return std::nullopt;
    auto choose = [](std::uint8_t option) { return Action{Action::Kind::Choose, option}; };
    switch (key.code.type) {
        case KeyCode::Type::Enter:
            return choose(kSelected);
        case KeyCode::Type::Esc:
            // Options count from 0, one less than the digit on the key, so Esc gives the same
            // option as "4" and "n".
            return choose(3);
        case KeyCode::Type::Up:
            return Action{Action::Kind::Up, 0};
        case KeyCode::Type::Down:
            return Action{Action::Kind::Down, 0};
        case KeyCode::Type::PageUp:
            return Action{Action::Kind::PageUp, 0};
        case KeyCode::Type::PageDown:
            return Action{Action::Kind::PageDown, 0};
        case KeyCode::Type::Char:
            break;
        default:
            return std::nullopt;
    }
    switch (key.code.value) {
        case U'1':
        case U'y':
            return choose(0);
        case U'2':
            return choose(1);
        case U'3':
            return choose(2);
        case U'4':
        case U'n':
            return choose(3);
        case U'k':
            return Action{Action::Kind::Up, 0};
        case U'j':
            return Action{Action::Kind::Down, 0};
        default:
            return std::nullopt;
    }
}

void navigate(app::App& app, int step) {
    auto& s = *app.approval;
    // Adding 3 is one step back modulo 4 without going below zero: from row 0 up gives (0 + 3) % 4
    // = 3, from row 3 down gives 0. Just the sign of `step` counts.
    s.selected = static_cast<std::uint8_t>((s.selected + (step < 0 ? 3 : 1)) % 4);
}

void scroll_detail(app::App& app, long long rows) {
    auto& s = *app.approval;
    // The offset at which the last row is visible: 50 rows with 20 visible give 30. Text that fits
    // gives 0 instead of wrapping the unsigned difference.
    const std::size_t limit = s.detail_total > s.detail_visible ? s.detail_total - s.detail_visible : 0;
    if (rows < 0) {
        const auto up = static_cast<std::size_t>(-rows);
        s.detail_offset = s.detail_offset > up ? s.detail_offset - up : 0;
    } else {
        s.detail_offset = std::min(s.detail_offset + static_cast<std::size_t>(rows), limit);
    }
}

void choose(app::App& app, server::process::Client& client, std::uint8_t option) {
    auto& s = *app.approval;
    if (s.answering) return;
    if (s.shown_at) {
        const Instant now = s.clock();
        // A clock reading before shown_at counts as no time passed.
        const auto since = now > *s.shown_at ? now - *s.shown_at : Instant::duration::zero();
        if (since < input_grace(app)) return;
    }
    if (option > 3 || !s.current) return;
    respond(app, client, static_cast<ApprovalDecisionType>(option));
}

void handle_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    const std::optional<Action> action = key_action(key);
    if (!action) return;
    auto& s = *app.approval;
    // detail_visible starts at 0; paging by at least one row still moves then.
    const auto page = static_cast<long long>(std::max<std::size_t>(s.detail_visible, 1));
    switch (action->kind) {
        case Action::Kind::Choose:
            choose(app, client, action->option == kSelected ? s.selected : action->option);
            return;
        case Action::Kind::Up:
            navigate(app, -1);
            return;
        case Action::Kind::Down:
            navigate(app, 1);
            return;
        case Action::Kind::PageUp:
            scroll_detail(app, -page);
            return;
        case Action::Kind::PageDown:
            scroll_detail(app, page);
            return;
    }
}

void handle_mouse(app::App& app, MouseKind kind) {
    if (kind == MouseKind::WheelDown) scroll_detail(app, 2);
    if (kind == MouseKind::WheelUp) scroll_detail(app, -2);
}

}  // namespace qarv::approval::input
