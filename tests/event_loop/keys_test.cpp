/*
 * Sends key, paste, mouse, focus and resize events through handle_input_event against a real app
 * object, then checks both the returned InputResult and the app fields the event changed. Router
 * holds the app together with what that call needs, and the screen cases pair a row of the screen
 * table with a way to open that screen. Some tests pass the result on to LoopState::apply_input,
 * or call it directly, to see how an outcome becomes the loop's dirty, settle and marker flags.
 * Events sent to one Router share its app, so their order matters and a fresh Router starts a
 * separate scenario.
 */
#include "event_loop/keys.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config_fields.hpp"
#include "event_loop/app.hpp"
#include "event_loop/main_keys.hpp"
#include "event_loop/screens.hpp"
#include "approval/approval.hpp"
#include "config/config.hpp"
#include "connector_auth/connector_auth.hpp"
#include "config/log_level_picker.hpp"
#include "mcp/mcp.hpp"
#include "mcp/mcp_oauth.hpp"
#include "config/model_picker.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "question_app/question_app.hpp"
#include "resume_picker/resume_picker.hpp"
#include "rewind/rewind.hpp"
#include "config/theme_picker.hpp"
#include "config/thinking_picker.hpp"
#include "startup/trust_folders.hpp"
#include "event_loop/voice_state.hpp"
#include "composer/chat_input.hpp"
#include "subagents/subagents.hpp"
#include "event_loop/view.hpp"

namespace qarv::event_loop::keys {
namespace {

using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyKind;
namespace m = tui::mods;

// The defaults describe a bare press, because the routing ignores Repeat and Release outside
// replay; tests about those kinds pass them explicitly.
KeyEvent key(KeyCode code, std::uint8_t mods = 0, KeyKind kind = KeyKind::Press) { return {code, mods, kind}; }
const KeyEvent kCtrlC = key(KeyCode::ch(U'c'), m::kControl);
const KeyEvent kCtrlD = key(KeyCode::ch(U'd'), m::kControl);
const KeyEvent kEsc = key(KeyCode::of(KeyCode::Type::Esc));

// State carries over between sends, which is what lets a test check a confirming second press or a
// paste that arrives in pieces.
struct Router {
    app::App app;
    // Built from a new connection and default-constructed senders, so input can be routed without
    // starting a server process.
    server::process::Client client{std::make_shared<server::process::Connection>(), server::process::WriterSender(),
                                   rt::Sender<server::process::Notification>()};
    rt::Sender<config_fields::Loaded> config_tx;

    Router() { app.set_status(app::Status::idle()); }
    // An empty event stands for the end of input. Replay is off by default because it changes what
    // F23 and F24 mean.
    InputResult send(std::optional<tui::Event> event, bool replay = false) {
        return handle_input_event(app, client, config_tx, std::move(event), replay);
    }
};

// The second field reappears as the second field of InputEffect for Redraw and Refresh. Among
// these tests a key press gives true, while a finished paste or a resize gives false.
const InputResult kRedrawBlink{InputOutcome::Redraw, true};
const InputResult kRedraw{InputOutcome::Redraw, false};

// One test row per row of the screen table: how to open the screen, and
// whether a typed letter and a paste then land in the composer. A screen not
// built yet has no way to open it: its flag must read false.
struct ScreenCase {
    // Cases are matched to table rows by this value, so the two lists need not be in the same
    // order.
    screens::Screen screen;
    // Must be tested before use, since calling an empty std::function throws.
    std::function<void(app::App&)> open;  // none: not built yet
    bool key_typed = false;
    bool paste_typed = false;
};
const std::vector<ScreenCase>& screen_cases() {
    using S = screens::Screen;
    // Static, so the returned reference and the iterators taken from it stay valid for the whole
    // run.
    static const std::vector<ScreenCase> cases = {
        {S::Trust, [](app::App& a) { a.trust_folders->is_open = true; }, false, false},
        {S::Approval, [](app::App& a) { a.approval->visible = true; }, false, false},
        {S::Question, [](app::App& a) { a.question->open = true; }, false, false},
        {S::Voice, [](app::App& a) { a.voice->dialog.open = true; }, false, false},
        {S::ThemePicker, [](app::App& a) { a.theme_picker->open = true; }, false, true},
        {S::ModelPicker, [](app::App& a) { a.model_picker->open = true; }, false, true},
        {S::LogLevelPicker, [](app::App& a) { a.log_level_picker->open = true; }, false, true},
        {S::ThinkingPicker, [](app::App& a) { a.thinking_picker->open = true; }, false, true},
        {S::RemoteProjects, [](app::App& a) { a.project_picker->shown = true; }, false, false},
        {S::ResumePicker, [](app::App& a) { a.resume_picker->open = true; }, false, true},
        {S::Rewind, [](app::App& a) { a.rewind->open = true; }, false, true},
        {S::McpManager, [](app::App& a) { a.mcp->open = true; }, false, false},
        {S::McpSignIn, [](app::App& a) { a.mcp_oauth->open = true; }, false, true},
        {S::ConnectorSignIn, [](app::App& a) { a.connector_auth->open = true; }, false, true},
        {S::Settings, [](app::App& a) { a.config_screen->open = true; }, false, false},
    };
    return cases;
}

// Uses its own Router, so nothing typed or opened for one screen leaks into the next. The key goes
// first and the paste second, on the same app with the screen still open.
void expect_routing(const char* name, const std::function<void(app::App&)>& open, bool key_typed, bool paste_typed) {
    Router r;
    open(r.app);
    // The result is the same whoever takes the key, so it can't tell who got it; the composer's
    // text does that on the next line.
    EXPECT_EQ(r.send(key(KeyCode::ch(U'x'))), kRedrawBlink) << name;
    // Comparing two bools checks both directions: with key_typed false the letter must not have
    // reached the composer.
    EXPECT_EQ(r.app.composer->text == "x", key_typed) << name;
    // Without this, a composer that took the letter would hold "xpasted" and the paste check below
    // would fail.
    r.app.composer->clear();
    EXPECT_EQ(r.send(tui::Paste{"pasted"}), kRedraw) << name;
    EXPECT_EQ(r.app.composer->text == "pasted", paste_typed) << name << ": " << r.app.composer->text;
}

// Who gets a key or a paste, by the screens that are open.
TEST(Routing, KeysAndPastesReachOnlyTheShowingScreen) {
    expect_routing("composer", [](app::App&) {}, true, true);
    const auto& cases = screen_cases();
    // Walks the real table rather than the test's list, so a screen added there without a case
    // fails here.
    for (const screens::Row& row : screens::table()) {
        auto c = std::find_if(cases.begin(), cases.end(), [&](const ScreenCase& sc) { return sc.screen == row.screen; });
        // A fatal check, because the end iterator must not be dereferenced below.
        ASSERT_NE(c, cases.end()) << row.name << " has no test row";
        if (!c->open) {
            app::App app;
            EXPECT_FALSE(row.open(app)) << row.name << " opens: give its test row an opener";
            continue;
        }
        expect_routing(row.name, c->open, c->key_typed, c->paste_typed);
        Router shown;
        c->open(shown.app);
        // Compares addresses, so showing must return the table's own row and not a copy of it.
        EXPECT_EQ(screens::showing(shown.app), &row) << row.name;
    }
    // The settings screen under a modal is not showing: the modal gets the key.
    expect_routing("settings_under_resume_picker",
                   [](app::App& a) {
                       // The two screens differ on a paste: settings alone keeps it from the
                       // composer, the resume picker alone lets it through. Expecting true for the
                       // pair therefore shows that settings had no say.
                       a.config_screen->open = true;
                       a.resume_picker->open = true;
                   },
                   false, true);
}

// The list pickers' rows: the wheel moves the selection (stopping at the
// ends), the scrollbar moves the view and detaches it from the selection.
TEST(Routing, PickerRowsWheelAndScrollbar) {
    using T = ui::mouse::MouseTarget;
    app::App app;
    app.model_picker->options = {{"a", "A"}, {"b", "B"}};
    const auto& model = screens::row(screens::Screen::ModelPicker);
    // The last argument is the direction: false moves the selection down, true moves it up.
    model.wheel(app, T::ModelPicker, false);
    model.wheel(app, T::ModelPicker, false);
    model.wheel(app, T::ModelPicker, false);
    // The third wheel step stops at index 2 although options has two entries, 0 and 1, so the
    // picker has one row more than options holds.
    EXPECT_EQ(app.model_picker->selected, 2u);
    model.scroll_to(app, T::ModelPicker, 1);
    EXPECT_EQ(app.model_picker->scroll, 1u);
    EXPECT_TRUE(app.model_picker->manual_scroll);
    // Wheeling up takes the selection from 2 to 1 and also clears manual_scroll, so the view
    // follows the selection again.
    model.wheel(app, T::ModelPicker, true);
    EXPECT_EQ(app.model_picker->selected, 1u);
    EXPECT_FALSE(app.model_picker->manual_scroll);

    const auto& theme = screens::row(screens::Screen::ThemePicker);
    theme.wheel(app, T::ThemePicker, true);
    // Wheeling up from the first row stays there instead of wrapping to the last.
    EXPECT_EQ(app.theme_picker->selected, 0u);
    EXPECT_TRUE(app.theme_picker->preview_deadline);  // the preview follows the wheel
    theme.scroll_to(app, T::ThemePicker, 7);
    EXPECT_EQ(app.theme_picker->scroll, 7u);
    EXPECT_TRUE(app.theme_picker->manual_scroll);

    const auto& levels = screens::row(screens::Screen::LogLevelPicker);
    // Seven steps are more than the list has rows, so the selection must end on the last one,
    // index 4.
    for (int i = 0; i < 7; ++i) levels.wheel(app, T::LogLevelPicker, false);
    EXPECT_EQ(app.log_level_picker->selected, 4u);
    EXPECT_EQ(screens::row(screens::Screen::ThinkingPicker).mouse_targets, 0u);  // no regions of its own
}

// `main_keys::composer_owns_key` follows the open screens, except the trust
// dialog, which leaves the composer its keys.
TEST(Routing, TheComposerOwnsKeysOnlyWithoutAnOpenScreen) {
    for (const ScreenCase& c : screen_cases()) {
        if (!c.open) continue;
        app::App app;
        // Checked before opening as well, so a false afterwards must come from the screen just
        // opened.
        EXPECT_TRUE(main_keys::composer_owns_key(app));
        c.open(app);
        // The trust dialog and the remote-project picker leave the composer its keys.
        EXPECT_EQ(main_keys::composer_owns_key(app),
                  c.screen == screens::Screen::Trust || c.screen == screens::Screen::RemoteProjects)
            << screens::row(c.screen).name;
    }
}

// The project picker's exceptions to the table: an Esc reaches it while its
// open request is in flight, Shift+Tab is its own while shown, Ctrl+C is an
// Esc to it, and the copy keys copy its field's selection first.
TEST(Routing, TheProjectPickersOwnKeys) {
    {
        Router r;
        // Busy without shown is the state of an open request still in flight: nothing is on screen
        // yet, but Esc must be able to cancel it.
        r.app.project_picker->busy = true;
        r.send(kEsc);
        EXPECT_TRUE(r.app.project_picker->cancel_pending);
        // Reset by hand so that the next key is judged on its own.
        r.app.project_picker->cancel_pending = false;
        r.send(kCtrlC);
        EXPECT_TRUE(r.app.project_picker->cancel_pending);
        r.app.project_picker->cancel_pending = false;
        r.send(key(KeyCode::ch(U'x')));
        EXPECT_FALSE(r.app.project_picker->cancel_pending);
        EXPECT_EQ(r.app.composer->text, "x");  // other keys still reach the composer
    }
    {
        Router r;
        r.app.project_picker->shown = true;
        r.app.project_picker->search_focused = true;
        r.send(key(KeyCode::of(KeyCode::Type::BackTab), m::kShift));
        EXPECT_FALSE(r.app.project_picker->search_focused);
        r.app.project_picker->search_focused = true;
        r.app.project_picker->search = qarv_code_project::Field::make("abc");
        r.send(key(KeyCode::ch(U'y'), m::kControl));
        EXPECT_EQ(r.app.project_picker->clipboard, "abc");
        // Emptied so that the second "abc" can come from nowhere but the Ctrl+C.
        r.app.project_picker->clipboard.clear();
        r.send(kCtrlC);  // copies the selection before anything else
        EXPECT_EQ(r.app.project_picker->clipboard, "abc");
        EXPECT_FALSE(r.app.project_picker->busy);
    }
    {  // a key press ends a drag in the search field
        Router r;
        auto& p = *r.app.project_picker;
        p.shown = true;
        p.field_area = tui::Rect(10, 5, 20, 1);
        // No frame is drawn in this test, so the clickable region is registered by hand. The field
        // covers columns 10 to 29 of row 5, and the click at column 12, row 5 falls inside it.
        r.app.view->mouse.regions.register_region(p.field_area, ui::mouse::MouseTarget::ProjectPicker);
        r.send(tui::MouseEvent{tui::MouseKind::Down, tui::MouseButton::Left, 12, 5});
        // Fatal, because if no drag had begun the check for None after the key press would prove
        // nothing.
        ASSERT_EQ(p.drag_field, qarv_code_project::DragField::First);
        r.send(key(KeyCode::of(KeyCode::Type::Right)));
        EXPECT_EQ(p.drag_field, qarv_code_project::DragField::None);
        // The capture has to end along with the drag.
        EXPECT_FALSE(r.app.view->mouse.capture);
    }
}

TEST(Routing, ThePiecesOfOnePasteAreRoutedAsOnePaste) {
    Router r;
    // The second field says more pieces follow. The text is held back, so the composer stays empty
    // until the last piece arrives.
    EXPECT_EQ(r.send(tui::Paste{"first \r", true}).outcome, InputOutcome::Ignored);
    EXPECT_EQ(r.app.composer->text, "");
    EXPECT_EQ(r.send(tui::Paste{"\nsecond", false}), kRedraw);
    EXPECT_EQ(r.app.composer->text, "first \nsecond");  // a CR/LF split between pieces stays one line break
    // One undo has to empty the composer, which shows that both pieces went in as a single edit.
    ASSERT_TRUE(r.app.composer->restore_edit(false));
    EXPECT_EQ(r.app.composer->text, "");  // one undo step
}

TEST(Routing, ReleaseAndRepeatAreIgnoredAndDoNotDirty) {
    for (KeyKind kind : {KeyKind::Repeat, KeyKind::Release}) {
        Router r;
        LoopState state;
        // The result is run through apply_input too, since an ignored key must also leave the loop
        // with nothing to draw.
        EXPECT_EQ(state.apply_input(r.send(key(KeyCode::ch(U'x'), 0, kind))), InputEffect{});
        EXPECT_EQ(r.app.composer->text, "");
        EXPECT_FALSE(state.dirty);
        EXPECT_FALSE(state.settle_pending);
    }
}

TEST(Routing, CtrlZRequestsASuspendBeforeAnyScreen) {
    struct Case {
        const char* name;
        std::uint8_t mods;
        char32_t ch;
        bool suspends;
    };
    // An extra Alt still matches, but Shift with the capital letter does not.
    for (const Case& c : {Case{"ctrl_z", m::kControl, U'z', true}, Case{"ctrl_alt_z", m::kControl | m::kAlt, U'z', true},
                          Case{"ctrl_shift_Z_does_not_match", m::kControl | m::kShift, U'Z', false}}) {
        Router r;
        // The trust dialog keeps ordinary keys to itself, so a suspend request made while it is
        // open shows that Ctrl+Z is handled ahead of the screens.
        r.app.trust_folders->is_open = true;
        EXPECT_EQ(r.send(key(KeyCode::ch(c.ch), c.mods)).outcome, InputOutcome::Redraw) << c.name;
        EXPECT_EQ(r.app.suspend_requested, c.suspends) << c.name;
    }
}

TEST(Routing, F23AndF24ControlTheMarkerOnlyInReplay) {
    Router r;
    LoopState state;
    // Sent as a release with Shift held to show that neither the kind nor the modifiers matter for
    // this key in replay; a release is otherwise ignored. With Freeze the second field means hold
    // when true and let go when false.
    EXPECT_EQ(r.send(key(KeyCode::f(23), m::kShift, KeyKind::Release), true), (InputResult{InputOutcome::Freeze, true}));
    state.apply_input({InputOutcome::Freeze, true});
    EXPECT_TRUE(state.marker_hold);
    EXPECT_FALSE(state.dirty) << "holding draws nothing";
    EXPECT_EQ(r.send(key(KeyCode::f(24)), true), (InputResult{InputOutcome::Freeze, false}));
    state.apply_input({InputOutcome::Freeze, false});
    EXPECT_FALSE(state.marker_hold);
    // Letting go marks the loop dirty and settling, unlike the hold, which touched neither.
    EXPECT_TRUE(state.dirty && state.settle_pending);
    // Outside replay they are ordinary keys.
    EXPECT_EQ(r.send(key(KeyCode::f(23)), false), kRedrawBlink);
}

TEST(Routing, EscClosesADrawnTodoPanelBeforeTheApprovalDialog) {
    Router r;
    r.app.approval->visible = true;
    r.app.todo_sidebar = true;
    r.app.todo_sidebar_shown = true;
    r.send(kEsc);
    EXPECT_FALSE(r.app.todo_sidebar);
    // The panel was not on screen: the Esc is the dialog's.
    r.app.todo_sidebar = true;
    r.app.todo_sidebar_shown = false;
    r.send(kEsc);
    EXPECT_TRUE(r.app.todo_sidebar);
}

TEST(Routing, FocusChangesReachTheNotifierAndTheComposer) {
    Router r;
    // Given a position first, so that its clearing on focus loss can be seen.
    r.app.view->mouse.hover = tui::Position{3, 4};
    EXPECT_EQ(r.send(tui::FocusLost{}), (InputResult{InputOutcome::Refresh, false}));
    EXPECT_FALSE(r.app.notifier.focused);
    EXPECT_FALSE(r.app.view->app_focus);
    EXPECT_FALSE(r.app.view->cursor_visible);
    EXPECT_FALSE(r.app.view->mouse.hover);
    EXPECT_EQ(r.send(tui::FocusGained{}), (InputResult{InputOutcome::Refresh, true}));
    EXPECT_TRUE(r.app.notifier.focused);
    EXPECT_TRUE(r.app.view->app_focus && r.app.view->cursor_visible);
    // While the subagent list holds the focus, the composer stays unfocused.
    r.send(tui::FocusLost{});
    // Focus was dropped just before, so app_focus is already false and must still be false after
    // the gain.
    r.app.subagents->list.focused = true;
    r.send(tui::FocusGained{});
    EXPECT_FALSE(r.app.view->app_focus);
}

TEST(Routing, EndOfInputAndResize) {
    Router r;
    EXPECT_EQ(r.send(std::nullopt).outcome, InputOutcome::Quit);
    EXPECT_EQ(r.send(tui::Resize{100, 40}), kRedraw);
}

// Ctrl+C and Ctrl+D quit on the second press of the same key only.
TEST(Routing, QuitNeedsAConfirmingSecondPress) {
    struct Case {
        const char* name;
        KeyEvent first, second;
        bool ask_confirmation;
        bool first_quits, second_quits;
    };
    // In the mixed cases neither press quits, because the second key doesn't confirm the first.
    // With confirmation off, a single press is enough, so both sends report Quit.
    for (const Case& c : {
             Case{"ctrl_c_twice", kCtrlC, kCtrlC, true, false, true},
             Case{"ctrl_d_twice", kCtrlD, kCtrlD, true, false, true},
             Case{"ctrl_c_then_ctrl_d", kCtrlC, kCtrlD, true, false, false},
             Case{"ctrl_d_then_ctrl_c", kCtrlD, kCtrlC, true, false, false},
             Case{"ctrl_d_without_confirmation", kCtrlD, kCtrlD, false, true, true},
         }) {
        Router r;
        r.app.ask_confirmation_on_exit = c.ask_confirmation;
        EXPECT_EQ(r.send(c.first).outcome == InputOutcome::Quit, c.first_quits) << c.name;
        EXPECT_EQ(r.send(c.second).outcome == InputOutcome::Quit, c.second_quits) << c.name;
    }
    // Under the trust dialog only the dialog sees Ctrl+C.
    Router trust;
    trust.app.trust_folders->is_open = true;
    trust.send(kCtrlC);
    // Not only does the app not quit: the press must not even count as the first of two.
    EXPECT_FALSE(trust.app.quit.active());
}

TEST(LoopState, ApplyInput) {
    struct Case {
        InputResult result;
        LoopState before;
        LoopState after;
        InputEffect effect;
    };
    // Starts with idle_marker_sent true to separate the outcomes: Redraw clears it and sets
    // settle_pending, while Refresh sets dirty alone and keeps it.
    const LoopState sent{.idle_marker_sent = true};
    for (const Case& c : {
             Case{{InputOutcome::Quit, false}, {}, {}, {true, false}},
             Case{{InputOutcome::Ignored, true}, sent, sent, {}},
             Case{{InputOutcome::Redraw, true}, sent, {.dirty = true, .settle_pending = true}, {false, true}},
             Case{{InputOutcome::Redraw, false}, {}, {.dirty = true, .settle_pending = true}, {false, false}},
             Case{{InputOutcome::Refresh, true}, sent, {.dirty = true, .idle_marker_sent = true}, {false, true}},
             Case{{InputOutcome::Freeze, true}, {}, {.marker_hold = true}, {}},
         }) {
        // Works on a copy, because the case is const and supplies the starting state.
        LoopState state = c.before;
        EXPECT_EQ(state.apply_input(c.result), c.effect) << int(c.result.outcome);
        EXPECT_EQ(state.dirty, c.after.dirty) << int(c.result.outcome);
        EXPECT_EQ(state.settle_pending, c.after.settle_pending) << int(c.result.outcome);
        EXPECT_EQ(state.idle_marker_sent, c.after.idle_marker_sent) << int(c.result.outcome);
        EXPECT_EQ(state.marker_hold, c.after.marker_hold) << int(c.result.outcome);
    }
}

}  // namespace
}  // namespace qarv::event_loop::keys
