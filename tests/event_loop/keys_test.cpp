#include "event_loop/keys.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "config/config_fields.hpp"
#include "event_loop/app.hpp"

namespace qarv::event_loop::keys {
namespace {

using tui::KeyCode;
using tui::KeyEvent;
using tui::KeyKind;
namespace m = tui::mods;

KeyEvent key(KeyCode code, std::uint8_t mods = 0, KeyKind kind = KeyKind::Press) { return {code, mods, kind}; }
const KeyEvent kCtrlC = key(KeyCode::ch(U'c'), m::kControl);
const KeyEvent kCtrlD = key(KeyCode::ch(U'd'), m::kControl);
const KeyEvent kEsc = key(KeyCode::of(KeyCode::Type::Esc));

struct Router {
    app::App app;
    server::process::Client client{std::make_shared<server::process::Connection>(), server::process::WriterSender(),
                                   rt::Sender<server::process::Notification>()};
    rt::Sender<config_fields::Loaded> config_tx;

    Router() { app.set_status(app::Status::idle()); }
    InputResult send(std::optional<tui::Event> event, bool replay = false) {
        return handle_input_event(app, client, config_tx, std::move(event), replay);
    }
};

const InputResult kRedrawBlink{InputOutcome::Redraw, true};
const InputResult kRedraw{InputOutcome::Redraw, false};

// Who gets a key or a paste, by the screens that are open.
TEST(Routing, KeysAndPastesReachOnlyTheShowingScreen) {
    struct Case {
        const char* name;
        std::function<void(app::App&)> open;
        bool key_typed;    // a typed letter lands in the composer
        bool paste_typed;  // a paste lands in the composer
    };
    for (const Case& c : {
             Case{"composer", [](app::App&) {}, true, true},
             Case{"trust_dialog", [](app::App& a) { a.trust_folders.is_open = true; }, false, false},
             Case{"approval", [](app::App& a) { a.approval.visible = true; }, false, false},
             Case{"settings", [](app::App& a) { a.config_screen.open = true; }, false, false},
             Case{"resume_picker_takes_keys_not_pastes", [](app::App& a) { a.resume_picker.open = true; }, false,
                  true},
             Case{"mcp_sign_in_takes_keys_not_pastes", [](app::App& a) { a.mcp_oauth.open = true; }, false, true},
             Case{"mcp_screen", [](app::App& a) { a.mcp.open = true; }, false, false},
             // The settings screen under a modal is not showing: the modal gets the key.
             Case{"settings_under_resume_picker",
                  [](app::App& a) {
                      a.config_screen.open = true;
                      a.resume_picker.open = true;
                  },
                  false, true},
         }) {
        Router r;
        c.open(r.app);
        EXPECT_EQ(r.send(key(KeyCode::ch(U'x'))), kRedrawBlink) << c.name;
        EXPECT_EQ(r.app.composer.text == "x", c.key_typed) << c.name;
        r.app.composer.clear();
        EXPECT_EQ(r.send(tui::Paste{"pasted"}), kRedraw) << c.name;
        EXPECT_EQ(r.app.composer.text == "pasted", c.paste_typed) << c.name << ": " << r.app.composer.text;
    }
}

TEST(Routing, ThePiecesOfOnePasteAreRoutedAsOnePaste) {
    Router r;
    EXPECT_EQ(r.send(tui::Paste{"first \r", true}).outcome, InputOutcome::Ignored);
    EXPECT_EQ(r.app.composer.text, "");
    EXPECT_EQ(r.send(tui::Paste{"\nsecond", false}), kRedraw);
    EXPECT_EQ(r.app.composer.text, "first \nsecond");  // a CR/LF split between pieces stays one line break
    ASSERT_TRUE(r.app.composer.restore_edit(false));
    EXPECT_EQ(r.app.composer.text, "");  // one undo step
}

TEST(Routing, ReleaseAndRepeatAreIgnoredAndDoNotDirty) {
    for (KeyKind kind : {KeyKind::Repeat, KeyKind::Release}) {
        Router r;
        LoopState state;
        EXPECT_EQ(state.apply_input(r.send(key(KeyCode::ch(U'x'), 0, kind))), InputEffect{});
        EXPECT_EQ(r.app.composer.text, "");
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
    for (const Case& c : {Case{"ctrl_z", m::kControl, U'z', true}, Case{"ctrl_alt_z", m::kControl | m::kAlt, U'z', true},
                          Case{"ctrl_shift_Z_does_not_match", m::kControl | m::kShift, U'Z', false}}) {
        Router r;
        r.app.trust_folders.is_open = true;
        EXPECT_EQ(r.send(key(KeyCode::ch(c.ch), c.mods)).outcome, InputOutcome::Redraw) << c.name;
        EXPECT_EQ(r.app.suspend_requested, c.suspends) << c.name;
    }
}

TEST(Routing, F23AndF24ControlTheMarkerOnlyInReplay) {
    Router r;
    LoopState state;
    EXPECT_EQ(r.send(key(KeyCode::f(23), m::kShift, KeyKind::Release), true), (InputResult{InputOutcome::Freeze, true}));
    state.apply_input({InputOutcome::Freeze, true});
    EXPECT_TRUE(state.marker_hold);
    EXPECT_FALSE(state.dirty) << "holding draws nothing";
    EXPECT_EQ(r.send(key(KeyCode::f(24)), true), (InputResult{InputOutcome::Freeze, false}));
    state.apply_input({InputOutcome::Freeze, false});
    EXPECT_FALSE(state.marker_hold);
    EXPECT_TRUE(state.dirty && state.settle_pending);
    // Outside replay they are ordinary keys.
    EXPECT_EQ(r.send(key(KeyCode::f(23)), false), kRedrawBlink);
}

TEST(Routing, EscClosesADrawnTodoPanelBeforeTheApprovalDialog) {
    Router r;
    r.app.approval.visible = true;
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
    r.app.view.mouse.hover = tui::Position{3, 4};
    EXPECT_EQ(r.send(tui::FocusLost{}), (InputResult{InputOutcome::Refresh, false}));
    EXPECT_FALSE(r.app.notifier.focused);
    EXPECT_FALSE(r.app.view.app_focus);
    EXPECT_FALSE(r.app.view.cursor_visible);
    EXPECT_FALSE(r.app.view.mouse.hover);
    EXPECT_EQ(r.send(tui::FocusGained{}), (InputResult{InputOutcome::Refresh, true}));
    EXPECT_TRUE(r.app.notifier.focused);
    EXPECT_TRUE(r.app.view.app_focus && r.app.view.cursor_visible);
    // While the subagent list holds the focus, the composer stays unfocused.
    r.send(tui::FocusLost{});
    r.app.subagents.list_focused = true;
    r.send(tui::FocusGained{});
    EXPECT_FALSE(r.app.view.app_focus);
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
    trust.app.trust_folders.is_open = true;
    trust.send(kCtrlC);
    EXPECT_FALSE(trust.app.quit.active());
}

TEST(LoopState, ApplyInput) {
    struct Case {
        InputResult result;
        LoopState before;
        LoopState after;
        InputEffect effect;
    };
    const LoopState sent{.idle_marker_sent = true};
    for (const Case& c : {
             Case{{InputOutcome::Quit, false}, {}, {}, {true, false}},
             Case{{InputOutcome::Ignored, true}, sent, sent, {}},
             Case{{InputOutcome::Redraw, true}, sent, {.dirty = true, .settle_pending = true}, {false, true}},
             Case{{InputOutcome::Redraw, false}, {}, {.dirty = true, .settle_pending = true}, {false, false}},
             Case{{InputOutcome::Refresh, true}, sent, {.dirty = true, .idle_marker_sent = true}, {false, true}},
             Case{{InputOutcome::Freeze, true}, {}, {.marker_hold = true}, {}},
         }) {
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
