// The wizard's keys, pastes and clicks: screen transitions, inputs, validation.
#include "setup/wizard/screens.hpp"

#include <gtest/gtest.h>

#include "event_loop/app.hpp"
#include "setup/wizard/domain.hpp"
#include "setup/wizard/mouse.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::setup::wizard::screens {
namespace {

using Type = tui::KeyCode::Type;

tui::KeyEvent wk(Type t, std::uint8_t mods = 0) { return {tui::KeyCode::of(t), mods}; }
tui::KeyEvent wc(char32_t c, std::uint8_t mods = 0) { return {tui::KeyCode::ch(c), mods}; }

// What a key sequence did: the screen reached and the actions, by variant index.
struct WizardKeyRun {
    // The screen after the last key, not each one passed on the way.
    Screen screen;
    std::vector<std::size_t> actions;
};

// Feeds the keys in order to one state and records only those that return an action. A key that
// merely changes the screen leaves no entry.
WizardKeyRun run_keys(OnboardingState& s, const std::vector<tui::KeyEvent>& keys) {
    WizardKeyRun out{};
    for (const auto& k : keys)
        if (auto a = handle_key(s, k)) out.actions.push_back(a->kind.index());
    out.screen = s.screen;
    return out;
}

// An open wizard with the welcome fully typed, 48 frames and ready, because Enter does nothing on
// that screen before then.
OnboardingState ready_state() {
    OnboardingState s;
    s.open = true;
    s.welcome_ready = true;
    s.welcome_frames = 48;
    return s;
}

// These are positions in the variant Action::kind. Adding or moving an alternative there shifts
// them, and the table below would then compare the wrong actions.
constexpr std::size_t kCancel = 0, kChoose = 1, kSubmit = 2, kStart = 3, kRetry = 4, kCancelSignIn = 5, kCopy = 6;

TEST(WizardKeys, TransitionTable) {
    const auto enter = wk(Type::Enter), esc = wk(Type::Esc), up = wk(Type::Up), down = wk(Type::Down);
    struct TransitionCase {
        const char* name;
        std::vector<tui::KeyEvent> keys;
        bool custom_launch;  // the launch configuration has a custom domain
        bool browser;        // browser sign-in supported
        Screen screen;
        std::vector<std::size_t> actions;
    };
    // Every row starts on the welcome screen. In "method api key" the first Enter opens the themes
    // without an action, the second returns the theme choice (1), Down returns nothing, and the
    // last Enter opens the key screen and returns the sign-in cancel (5), although no sign-in was
    // started.
    const std::vector<TransitionCase> cases = {
        {"welcome esc cancels", {esc}, false, true, Screen::Welcome, {kCancel}},
        {"welcome enter", {enter}, false, true, Screen::Theme, {}},
        {"theme esc", {enter, esc}, false, true, Screen::Welcome, {}},
        {"theme enter", {enter, enter}, false, true, Screen::AuthMethod, {kChoose}},
        {"theme enter without browser", {enter, enter}, false, false, Screen::ApiKey, {kChoose}},
        {"api key esc without browser", {enter, enter, esc}, false, false, Screen::Theme, {kChoose}},
        {"method esc", {enter, enter, esc}, false, true, Screen::Theme, {kChoose}},
        {"method api key", {enter, enter, down, enter}, false, true, Screen::ApiKey, {kChoose, kCancelSignIn}},
        {"api key esc", {enter, enter, down, enter, esc}, false, true, Screen::AuthMethod, {kChoose, kCancelSignIn}},
        {"method up stops at 0", {enter, enter, up, up, enter}, false, true, Screen::SignInTarget, {kChoose}},
        {"where esc", {enter, enter, enter, esc}, false, true, Screen::AuthMethod, {kChoose}},
        {"where cloud", {enter, enter, enter, enter}, false, true, Screen::BrowserSignIn, {kChoose, kStart}},
        {"where custom", {enter, enter, enter, down, enter}, false, true, Screen::CustomDomain, {kChoose}},
        {"custom esc", {enter, enter, enter, down, enter, esc}, false, true, Screen::SignInTarget, {kChoose}},
        {"replace asks first", {enter, enter, enter, enter}, true, true, Screen::SignInTarget, {kChoose}},
        {"replace confirmed", {enter, enter, enter, enter, enter}, true, true, Screen::BrowserSignIn,
         {kChoose, kStart}},
        {"replace withdrawn by down/up", {enter, enter, enter, enter, down, up, enter}, true, true,
         Screen::SignInTarget, {kChoose}},
        {"sign-in m", {enter, enter, enter, enter, wc('m')}, false, true, Screen::ApiKey,
         {kChoose, kStart, kCancelSignIn}},
        {"sign-in esc", {enter, enter, enter, enter, esc}, false, true, Screen::SignInTarget,
         {kChoose, kStart, kCancelSignIn}},
        {"sign-in r and c do nothing yet", {enter, enter, enter, enter, wc('r'), wc('c')}, false, true,
         Screen::BrowserSignIn, {kChoose, kStart}},
        {"ctrl+c anywhere", {enter, enter, wc('c', tui::mods::kControl)}, false, true, Screen::AuthMethod,
         {kChoose, kCancel}},
        {"ctrl with upper-case C is no cancel", {enter, wc('C', tui::mods::kControl)}, false, true, Screen::Theme,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = ready_state();
        // Without browser support the method screen is left out in both directions: Enter on a
        // theme leads straight to the API key, and Esc there leads back to the themes.
        s.context.supports_browser_sign_in = c.browser;
        // It is the launch configuration, not the current context, that makes the cloud target ask
        // before replacing a custom domain. The first Enter only asks and the second confirms,
        // while moving the selection in between withdraws the question.
        if (c.custom_launch) s.launch.provider.browser_auth_base_url = "https://c.example";
        const auto got = run_keys(s, c.keys);
        EXPECT_EQ(got.screen, c.screen);
        EXPECT_EQ(got.actions, c.actions);
    }
}

TEST(WizardKeys, WelcomeWaitsAndThemeWraps) {
    OnboardingState s;
    s.open = true;
    // A fresh state has not finished its welcome typing, so Enter is ignored and returns no
    // action.
    EXPECT_FALSE(handle_key(s, wk(Type::Enter)));
    EXPECT_EQ(s.screen, Screen::Welcome);

    s = ready_state();
    s.screen = Screen::Theme;
    handle_key(s, wk(Type::Up));
    // Up from the first of 22 options wraps round to the last, index 21, and Down leads back to 0.
    EXPECT_EQ(s.theme_index, 21u);
    // The registry has no entry for option 0, "auto", so its indices run one behind the list:
    // option 21 is theme 20 and option 1 is theme 0.
    EXPECT_EQ(ui::theme::registry::active_index(), 20u);  // tokyo-night previewed at once
    handle_key(s, wk(Type::Down));
    EXPECT_EQ(s.theme_index, 0u);
    handle_key(s, wk(Type::Down));
    EXPECT_EQ(ui::theme::registry::active_index(), 0u);  // ansi-light
    auto a = handle_key(s, wk(Type::Enter));
    ASSERT_TRUE(a && a->is<Action::ChooseTheme>());
    // The action carries the index in the option list, not the one in the registry.
    EXPECT_EQ(std::get<Action::ChooseTheme>(a->kind).index, 1u);
}

TEST(WizardKeys, BrowserSignInAfterFailureAndSuccess) {
    auto s = ready_state();
    s.screen = Screen::BrowserSignIn;
    s.sign_in.variant = sign_in::SignInVariant::Failure;
    s.sign_in.url = "https://c/x";
    s.launch.console_base_url = "https://launch";
    s.context.console_base_url = "https://changed";
    // Once a failure is shown and a URL is known, r retries and c copies. Right after the start of
    // a sign-in neither does anything, as the table above shows.
    EXPECT_EQ(run_keys(s, {wc('r'), wc('c')}).actions, (std::vector<std::size_t>{kRetry, kCopy}));
    EXPECT_EQ(run_keys(s, {wk(Type::Esc)}).screen, Screen::SignInTarget);
    // Leaving the sign-in restores the address from the launch snapshot, so an abandoned attempt
    // does not leave its changes in the context.
    EXPECT_EQ(s.context.console_base_url, "https://launch");

    s.screen = Screen::BrowserSignIn;
    s.sign_in.variant = sign_in::SignInVariant::Success;
    // After a success the sign-in can no longer be left or repeated: m, Esc and r all return
    // nothing and keep the screen.
    const auto got = run_keys(s, {wc('m'), wk(Type::Esc), wc('r')});
    EXPECT_EQ(got.screen, Screen::BrowserSignIn);
    EXPECT_TRUE(got.actions.empty());
}

TEST(WizardKeys, ApiKeyInput) {
    auto s = ready_state();
    s.screen = Screen::ApiKey;
    run_keys(s, {wc(' '), wc(' ')});
    // Two blanks count as no key, because the value is trimmed before it is judged. The input is
    // refused with a message and no action is returned.
    EXPECT_FALSE(handle_key(s, wk(Type::Enter)));
    EXPECT_EQ(s.api_key_input.feedback, ValidationState::invalid("No API key provided."));
    run_keys(s, {wk(Type::Backspace), wk(Type::Backspace)});
    // Emptying the field takes the message away again instead of leaving it as an error.
    EXPECT_EQ(s.api_key_input.feedback, ValidationState::neutral());
    run_keys(s, {wc('k'), wc('1'), wc(' ')});
    EXPECT_EQ(s.api_key_input.feedback, ValidationState::valid());
    run_keys(s, {wc('j', tui::mods::kControl), wk(Type::Enter, tui::mods::kShift)});  // no line breaks
    // Ctrl+J and Shift+Enter, which could mean a line break elsewhere, leave the value untouched.
    EXPECT_EQ(s.api_key_input.value, "k1 ");
    auto a = handle_key(s, wk(Type::Enter));
    ASSERT_TRUE(a && a->is<Action::SubmitApiKey>());
    // The key is trimmed for the action only. The field keeps "k1 " with its blank, as the next
    // check shows.
    EXPECT_EQ(std::get<Action::SubmitApiKey>(a->kind).key, "k1");
    EXPECT_EQ(s.api_key_input.value, "k1 ");
}

TEST(WizardKeys, CustomDomainEntryValidationAndSubmit) {
    auto s = ready_state();
    s.screen = Screen::SignInTarget;
    s.sign_in_target = 1;
    s.launch.provider.browser_auth_base_url = "https://c.example";
    s.launch.provider.browser_auth_api_base_url = "https://api.example/api";
    // Choosing the custom target fills both fields from the launch configuration and puts the
    // cursor at the end of the domain, ready for editing.
    handle_key(s, wk(Type::Enter));
    ASSERT_EQ(s.screen, Screen::CustomDomain);
    EXPECT_EQ(s.domain_input.value, "https://c.example");
    EXPECT_EQ(s.domain_input.cursor, s.domain_input.value.size());
    EXPECT_EQ(s.api_base_input.value, "https://api.example/api");

    // Replacing the whole input clears its value, cursor and feedback together. Clearing the value
    // alone could leave the cursor past its end.
    s.domain_input = {};
    s.api_base_input = {};
    // The text goes in one key at a time, as a user would type it, and the feedback is there
    // before Enter is pressed.
    for (char32_t c : std::u32string(U"https:/x")) handle_key(s, wc(c));
    EXPECT_EQ(s.domain_input.feedback, ValidationState::invalid("Enter a valid domain URL."));
    EXPECT_FALSE(handle_key(s, wk(Type::Enter)));
    EXPECT_EQ(s.screen, Screen::CustomDomain);

    s.domain_input = {};
    for (char32_t c : std::u32string(U"console.acme.zorvane.ai")) handle_key(s, wc(c));
    EXPECT_TRUE(std::holds_alternative<ValidationState::Warning>(s.domain_input.feedback.kind));
    handle_key(s, wk(Type::Tab));
    EXPECT_EQ(s.domain_focus, 1);
    for (char32_t c : std::u32string(U"ftp://x")) handle_key(s, wc(c));
    // The feedback shown follows the field being edited, which is now the API base after Tab.
    EXPECT_EQ(s.feedback_field, 1);
    // One bad field is enough to block the submit. The domain by itself would pass, since it
    // carries only a warning.
    EXPECT_FALSE(handle_key(s, wk(Type::Enter)));
    EXPECT_EQ(s.api_base_input.feedback, ValidationState::invalid("Enter a valid API base URL."));

    s.api_base_input = {};
    auto a = handle_key(s, wk(Type::Enter));  // a private-cloud warning does not block
    ASSERT_TRUE(a && a->is<Action::StartBrowserSignIn>());
    EXPECT_EQ(s.screen, Screen::BrowserSignIn);
    EXPECT_EQ(s.context.provider.browser_auth_base_url, "https://console.acme.zorvane.ai");
    // The API base was cleared, so it is derived from the domain by adding "/api". Both then share
    // one origin, and no rewrite has to be allowed.
    EXPECT_EQ(s.context.provider.browser_auth_api_base_url, "https://console.acme.zorvane.ai/api");
    EXPECT_FALSE(s.context.provider.browser_auth_allow_origin_rewrite);
    EXPECT_EQ(s.context.console_base_url, "https://console.acme.zorvane.ai");

    s.screen = Screen::CustomDomain;
    s.api_base_input.value = "https://api.acme.test:8443/x/api";
    handle_key(s, wk(Type::Enter));
    // The API base now has another host and port than the domain typed earlier, so the rewrite is
    // allowed. The console address becomes the origin of the API base, with "/x/api" dropped.
    EXPECT_TRUE(s.context.provider.browser_auth_allow_origin_rewrite);
    EXPECT_EQ(s.context.console_base_url, "https://api.acme.test:8443");
}

// Line breaks are removed before the text goes in at the cursor, which then moves past it.
// "X\r\nY" at 1 in "ab" becomes "aXYb" with the cursor at 1 + 2 = 3. The cursor counts bytes: "é"
// takes two, so pasting six more after it ends at 8.
TEST(WizardKeys, Pastes) {
    struct PasteCase {
        Screen screen;
        std::string before;
        std::size_t cursor;
        std::string pasted;
        std::string after;
        std::size_t cursor_after;
    };
    const std::vector<PasteCase> cases = {
        {Screen::ApiKey, "", 0, "sk-1\n", "sk-1", 4},
        {Screen::ApiKey, "ab", 1, "X\r\nY", "aXYb", 3},
        {Screen::ApiKey, "ab", 1, "\r\n\n", "ab", 1},
        {Screen::CustomDomain, "é", 2, "x.test", "éx.test", 8},
        {Screen::Theme, "", 0, "abc", "", 0},
    };
    for (const auto& c : cases) {
        auto s = ready_state();
        s.screen = c.screen;
        // The theme screen has no text field. Its row looks at the API key input to check that the
        // paste did not end up there.
        OnboardingInput& in = c.screen == Screen::CustomDomain ? s.domain_input : s.api_key_input;
        in.value = c.before;
        in.cursor = c.cursor;
        paste(s, c.pasted);
        EXPECT_EQ(in.value, c.after) << c.pasted;
        EXPECT_EQ(in.cursor, c.cursor_after) << c.pasted;
        // A paste made only of line breaks changes nothing, so no feedback is expected from it.
        if (c.screen == Screen::ApiKey && c.after != c.before) {
            EXPECT_EQ(in.feedback, ValidationState::valid());
        }
    }
}

TEST(WizardMouse, ClicksOnCardsRowsAndOthers) {
    app::App app;
    auto s = ready_state();
    s.domain_input.value = "aé€b";  // 1, 2, 3 and 1 bytes
    s.input_cards = {{tui::Rect{10, 5, 40, 3}, InputCard::Domain}, {tui::Rect{10, 9, 40, 3}, InputCard::ApiBase}};
    s.domain_focus = 1;
    // Pairs of clicked column and resulting byte offset. The text starts at column 13, three in
    // from the card's edge, and each character is one column wide: column 15 lies after "aé", 1 +
    // 2 = 3 bytes, and column 16 after "€", 6 bytes. Clicks left of the text give 0 and clicks
    // beyond it give the full length of 7, so the cursor never lands inside a character.
    const std::pair<std::uint16_t, std::size_t> clicks[] = {{13, 0}, {14, 1}, {15, 3}, {16, 6}, {30, 7}, {11, 0}};
    for (const auto& [column, offset] : clicks) {
        mouse::handle_mouse(app, s, {tui::MouseKind::Down, tui::MouseButton::Left, column, 6},
                            qarv::ui::mouse::MouseTarget::WizardFields);
        // The focus starts on the other field, so the first click also has to bring it here.
        EXPECT_EQ(s.domain_focus, 0);
        EXPECT_EQ(s.domain_input.cursor, offset) << column;
    }
    mouse::handle_mouse(app, s, {tui::MouseKind::Down, tui::MouseButton::Left, 12, 10},
                        qarv::ui::mouse::MouseTarget::WizardFields);
    EXPECT_EQ(s.domain_focus, 1);

    // Each row carries the option it shows, so a click on the second row selects option 6 and not
    // row number 1.
    s.theme_rows = {{tui::Rect{0, 0, 30, 1}, 5}, {tui::Rect{0, 1, 30, 1}, 6}};
    mouse::handle_mouse(app, s, {tui::MouseKind::Up, tui::MouseButton::Left, 3, 1},
                        qarv::ui::mouse::MouseTarget::WizardThemes);
    EXPECT_EQ(s.theme_index, 0u);  // a release does not select
    mouse::handle_mouse(app, s, {tui::MouseKind::Down, tui::MouseButton::Left, 3, 1},
                        qarv::ui::mouse::MouseTarget::WizardThemes);
    EXPECT_EQ(s.theme_index, 6u);
    mouse::handle_mouse(app, s, {tui::MouseKind::ScrollDown, tui::MouseButton::Left, 3, 1},
                        qarv::ui::mouse::MouseTarget::WizardThemeArea);
    EXPECT_EQ(s.preview_scroll, 0u);
}

}  // namespace
}  // namespace qarv::setup::wizard::screens
