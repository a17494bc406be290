/*
 * Routes wizard clicks by the target passed in with the event: a press on the theme list selects a
 * row, a release on the panel opens the first link under the pointer, and a press on the fields
 * moves focus and caret. Hit tests use the rectangles held in OnboardingState and the links of
 * app.view, so they are only as current as those lists. Other buttons, kinds and targets change
 * nothing.
 */
#include "setup/wizard/mouse.hpp"

#include <algorithm>

#include "event_loop/app.hpp"
#include "setup/wizard/screens.hpp"
#include "terminal/external_url.hpp"
#include "utils/input_edit.hpp"
#include "event_loop/view.hpp"

namespace qarv::setup::wizard::mouse {
namespace {

using qarv::ui::mouse::MouseTarget;

bool left(const tui::MouseEvent& e, tui::MouseKind kind) {
    return e.kind == kind && e.button == tui::MouseButton::Left;
}

// Counts UTF-8 characters by skipping continuation bytes, so "é" (C3 A9) counts as 1, not 2.
std::size_t char_count(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

std::optional<std::size_t> row_index(const OnboardingState& state, std::uint16_t column, std::uint16_t row) {
    for (const auto& [rect, index] : state.theme_rows) {
        if (qarv::ui::mouse::area_contains(rect, column, row)) return index;
    }
    return std::nullopt;
}

void focus_input(OnboardingState& state, std::uint16_t column, std::uint16_t row) {
    for (const auto& [rect, card] : state.input_cards) {
        if (!qarv::ui::mouse::area_contains(rect, column, row)) continue;
        if (card == InputCard::Domain) state.domain_focus = 0;
        if (card == InputCard::ApiBase) state.domain_focus = 1;
        OnboardingInput& input = card == InputCard::Domain    ? state.domain_input
                                 : card == InputCard::ApiBase ? state.api_base_input
                                                              : state.api_key_input;
        // Text begins three cells right of the card's left edge: with rect.x 4 and column 10,
        // text_x is 7 and the index is 3. A click left of the text gives 0.
        const std::size_t text_x = static_cast<std::size_t>(rect.x) + 3;
        const std::size_t index = column > text_x ? column - text_x : 0;
        // The index is capped at the text's length, then turned into a byte offset because the
        // cursor counts bytes.
        input.cursor = utils::input_edit::char_index_to_byte_offset(input.value,
                                                                    std::min(index, char_count(input.value)));
        return;
    }
}

void handle_mouse(app::App& app, OnboardingState& state, const tui::MouseEvent& event, MouseTarget target) {
    switch (target) {
        case MouseTarget::WizardThemes:
            if (!left(event, tui::MouseKind::Down)) return;
            if (auto index = row_index(state, event.column, event.row)) screens::select_theme(state, *index);
            return;
        case MouseTarget::WizardPanel:
            if (!left(event, tui::MouseKind::Up)) return;
            for (const auto& link : app.view->links) {
                if (link.covers(event.column, event.row)) {
                    external_url::open(link.target);
                    return;
                }
            }
            return;
        case MouseTarget::WizardFields:
            if (left(event, tui::MouseKind::Down)) focus_input(state, event.column, event.row);
            return;
        default:
            return;
    }
}

}  // namespace qarv::setup::wizard::mouse
