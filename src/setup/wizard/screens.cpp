/*
 * Turns keys and pastes into changes of OnboardingState and hands back at most one Action per key.
 * handle_key dispatches on state.screen, and handlers change screen by assigning that field,
 * before the returned Action is run. Theme moves go through step_theme and select_theme, which
 * preview at once; only Enter confirms, through ChooseTheme. state.context is the working
 * configuration, while state.launch is the snapshot it is restored from.
 */
#include "setup/wizard/screens.hpp"

#include <string>

#include "common/text.hpp"
#include "composer/chat_input.hpp"
#include "utils/keymap.hpp"
#include "config/theme_picker.hpp"
#include "setup/wizard/domain.hpp"
#include "ui/theme/theme.hpp"
#include "utils/input_edit.hpp"

namespace qarv::setup::wizard::screens {
namespace {

using Type = tui::KeyCode::Type;

bool is(const tui::KeyEvent& key, Type type) { return key.code.type == type; }
bool is_char(const tui::KeyEvent& key, char32_t c) { return key.code.type == Type::Char && key.code.value == c; }

Action cancel_sign_in() { return Action{Action::CancelSignIn{}}; }

}  // namespace

std::optional<Action> handle_key(OnboardingState& state, const tui::KeyEvent& key) {
    // Tested before the dispatch, so the browser screen's plain c never sees Ctrl+C.
    if ((key.modifiers & tui::mods::kControl) != 0 && is_char(key, U'c')) return Action{Action::Cancel{}};
    switch (state.screen) {
        case Screen::Welcome:
            return handle_welcome(state, key);
        case Screen::Theme:
            return handle_theme(state, key);
        case Screen::AuthMethod:
            return handle_auth_method(state, key);
        case Screen::SignInTarget:
            return handle_sign_in_target(state, key);
        case Screen::CustomDomain:
            return domain::handle_custom_domain(state, key);
        case Screen::BrowserSignIn:
            return handle_browser_sign_in(state, key);
        case Screen::ApiKey:
            return handle_api_key(state, key);
    }
    return std::nullopt;
}

std::optional<Action> handle_welcome(OnboardingState& state, const tui::KeyEvent& key) {
    if (is(key, Type::Enter)) {
        if (state.welcome_ready) state.screen = Screen::Theme;
    } else if (is(key, Type::Esc)) {
        return Action{Action::Cancel{}};
    }
    return std::nullopt;
}

std::optional<Action> handle_theme(OnboardingState& state, const tui::KeyEvent& key) {
    if (is(key, Type::Up) || is(key, Type::Down)) {
        step_theme(state, is(key, Type::Down));
    } else if (is(key, Type::Enter)) {
        // Without browser sign-in there is no method to pick, so the flow goes straight to the
        // key; Esc in handle_api_key makes the same choice on the way back.
        state.screen = state.context.supports_browser_sign_in ? Screen::AuthMethod : Screen::ApiKey;
        return Action{Action::ChooseTheme{state.theme_index}};
    } else if (is(key, Type::Esc)) {
        state.screen = Screen::Welcome;
    }
    return std::nullopt;
}

std::optional<Action> handle_auth_method(OnboardingState& state, const tui::KeyEvent& key) {
    if (is(key, Type::Up)) {
        if (state.auth_method > 0) --state.auth_method;
    } else if (is(key, Type::Down)) {
        state.auth_method = 1;
    } else if (is(key, Type::Enter)) {
        if (state.auth_method == 0) {
            state.screen = Screen::SignInTarget;
        } else {
            state.screen = Screen::ApiKey;
            // Makes sure no sign-in task outlives the switch to a typed key; with none held, the
            // cancel only clears the running flag.
            return cancel_sign_in();
        }
    } else if (is(key, Type::Esc)) {
        state.screen = Screen::Theme;
    }
    return std::nullopt;
}

std::optional<Action> handle_sign_in_target(OnboardingState& state, const tui::KeyEvent& key) {
    if (is(key, Type::Up)) {
        // Moving or leaving withdraws a pending confirmation, so it has to be asked for again.
        state.confirm_replace = false;
        if (state.sign_in_target > 0) --state.sign_in_target;
    } else if (is(key, Type::Down)) {
        state.confirm_replace = false;
        state.sign_in_target = 1;
    } else if (is(key, Type::Esc)) {
        state.confirm_replace = false;
        state.screen = Screen::AuthMethod;
    } else if (is(key, Type::Enter)) {
        if (state.sign_in_target == 1) {
            state.confirm_replace = false;
            domain::reset_custom_domain_inputs(state);
            state.screen = Screen::CustomDomain;
            return std::nullopt;
        }
        // Both lookups read the launch configuration, not the working one. If either finds a
        // custom address, the first Enter stores it in replaced_domain and stays here; the second
        // finds confirm_replace set and goes on to sign-in.
        auto custom = context::configured_custom_domain(state.launch.provider);
        if (!custom) custom = context::configured_custom_api_base(state.launch.provider);
        if (custom && !state.confirm_replace) {
            state.replaced_domain = *custom;
            state.confirm_replace = true;
            return std::nullopt;
        }
        state.confirm_replace = false;
        // Must come before the Action is run, since start_sign_in reads its addresses from
        // state.context.provider.
        domain::apply_zorvane_default(state.context);
        state.screen = Screen::BrowserSignIn;
        return Action{Action::StartBrowserSignIn{}};
    }
    return std::nullopt;
}

std::optional<Action> handle_browser_sign_in(OnboardingState& state, const tui::KeyEvent& key) {
    // After Success, m and Esc do nothing, so a finished sign-in is neither cancelled nor has its
    // context rolled back.
    const bool succeeded = state.sign_in.variant == sign_in::SignInVariant::Success;
    if (is_char(key, U'c')) {
        if (state.sign_in.url) return Action{Action::CopySignInUrl{}};
    } else if (is_char(key, U'm')) {
        if (!succeeded) {
            state.screen = Screen::ApiKey;
            return cancel_sign_in();
        }
    } else if (is_char(key, U'r')) {
        if (state.sign_in.variant == sign_in::SignInVariant::Failure) return Action{Action::RetrySignIn{}};
    } else if (is(key, Type::Esc)) {
        if (!succeeded) {
            // Going back undoes the changes to the working context; m above keeps them for the
            // typed key.
            state.context = state.launch;
            state.screen = Screen::SignInTarget;
            return cancel_sign_in();
        }
    }
    return std::nullopt;
}

std::optional<Action> handle_api_key(OnboardingState& state, const tui::KeyEvent& key) {
    if (is(key, Type::Enter)) {
        // Whitespace alone trims to nothing and gets the feedback below instead of a submit.
        std::string_view trimmed = text::trim(state.api_key_input.value);
        if (!trimmed.empty()) return Action{Action::SubmitApiKey{std::string(trimmed)}};
        state.api_key_input.feedback = ValidationState::invalid("No API key provided.");
    } else if (is(key, Type::Esc)) {
        state.screen = state.context.supports_browser_sign_in ? Screen::AuthMethod : Screen::Theme;
    } else {
        edit_key(state.api_key_input, key);
        validate_api_key_input(state);
    }
    return std::nullopt;
}

void paste(OnboardingState& state, std::string_view text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text)
        if (c != '\r' && c != '\n') clean.push_back(c);
    // Past this point the text is non-empty, which is why a pasted key can be marked valid without
    // another check.
    if (clean.empty()) return;
    if (state.screen == Screen::CustomDomain) {
        OnboardingInput& input = state.focused_custom_domain_input();
        utils::input_edit::insert(input.value, input.cursor, clean);
        domain::validate_custom_domain_input(state);
    } else if (state.screen == Screen::ApiKey) {
        utils::input_edit::insert(state.api_key_input.value, state.api_key_input.cursor, clean);
        state.api_key_input.feedback = ValidationState::valid();
    }
}

void select_theme(OnboardingState& state, std::size_t index) {
    const std::size_t n = theme_picker::options().size();
    // The modulo wraps a step past either end, and the divisor 1 avoids dividing by zero on an
    // empty list.
    state.theme_index = index % (n == 0 ? 1 : n);
    preview_selected_theme(state);
}

void step_theme(OnboardingState& state, bool down) {
    const std::size_t n = theme_picker::options().size();
    // Going up adds n - 1 instead of subtracting 1, which would underflow at 0: with 5 themes, up
    // from 0 gives 4, and down from 4 gives 5 % 5 = 0.
    const std::size_t step = down ? 1 : (n == 0 ? 0 : n - 1);
    select_theme(state, state.theme_index + step);
}

void preview_selected_theme(const OnboardingState& state) {
    const auto& names = theme_picker::options();
    if (state.theme_index >= names.size()) return;
    auto slot = ui::theme::registry::resolve(names[state.theme_index]);
    // A name that resolves to no slot, or to one at or past kThemeCount, leaves the active theme
    // as it is.
    if (slot && *slot < ui::theme::kThemeCount) ui::theme::registry::set_active_index(*slot);
}

void edit_key(OnboardingInput& input, const tui::KeyEvent& key) {
    const std::uint32_t code = utils::keymap::action_for(key);
    if (code == utils::keymap::kNone || code == 10) return;
    // Starts empty for each key and is discarded after it, so no anchor carries over between keys.
    std::optional<std::size_t> anchor;
    utils::text_edit::apply(code, input.value, input.cursor, anchor);
}

void validate_api_key_input(OnboardingState& state) {
    // Only emptiness is tested, so any edit also replaces the error left by an empty submit.
    state.api_key_input.feedback =
        state.api_key_input.value.empty() ? ValidationState::neutral() : ValidationState::valid();
}

}  // namespace qarv::setup::wizard::screens
