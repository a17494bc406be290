// The screen table: every screen that can take the keyboard from the main
// screen, one row each, in precedence order: the trust dialog, the modal
// screens in `ui::Modal`'s order, and the settings screen over the main
// screen. The first open row is the one that shows: the frame draws it, and
// keys and pastes go to it. Key routing, mouse dispatch, the wheel, scrollbar
// positions, `main_keys::composer_owns_key` and the frame read the rows.
//
//   const screens::Row* row = screens::showing(app);   // none: the main screen
//   row->key(app, client, loaded, key);                 // true: quit
//   screens::owner_of(MouseTarget::Question);           // the row whose drawer registered it
//
// A row holds the screen's open flag and its key, paste, mouse, wheel,
// scrollbar-position, capture-lost and draw functions. A function left out
// says what happens to that event under the screen:
//   key          the showing screen takes the key and nothing happens
//   paste        `paste_default`: dropped, or handed to the composer
//   mouse, wheel, scroll_to, lose_capture    nothing happens
//   draw         the main area (the frame, for the trust dialog; nothing, for
//                the settings screen) stays blank
// A screen that is not built yet has a row with its flag only, and the flag
// reads false until the screen's state has one.
//
// What stays outside the table, each beside the code that reads the table:
//   - the priority keys (Shift+Tab, Ctrl+C, Ctrl+D, the copy keys,
//     Shift+Up/Down) come after the trust dialog and before every other
//     screen (`keys::dispatch_key`);
//   - Esc under the approval or question dialog first closes a todo sidebar
//     that the last frame drew (`keys::dispatch_key`);
//   - the Ctrl+C cascade's steps for the remote-project picker, the approval
//     and the question dialog hand them an Esc (`main_keys::handle_ctrl_c`);
//   - the pickers' keys are a step of the composer's key handling, after the
//     priority keys: their rows set `composer_step`, and `main_keys::handle_key`
//     calls their key function;
//   - `main_keys::composer_owns_key` leaves out the trust dialog and the
//     remote-project picker;
//   - a screen that hides the composer (remote projects, voice settings)
//     zeroes `View::composer_rect` in its draw function, so toasts anchor lower.
//
// Adding a screen, with the question dialog as the worked example:
//   1. The module: the screen's state in `App` with its open flag
//      (`question_app::QuestionApp::open`), and its handlers taking the `App`:
//      `question_input::handle_key`, `handle_paste`, `handle_mouse`, `wheel`
//      (src/question_app/question_input.*).
//   2. The drawer in src/ui, taking the screen's own state and the
//      `ui::Surroundings` it draws around, never `App`:
//      `ui::question_app::draw(state, blink_on, around, regions, selection, buf, area)`.
//      It registers its mouse regions under its own targets
//      (`MouseTarget::Question`) and stores its scrollbar for them.
//   3. The row in screens.cpp's `kRows`, in its place in the order, with small
//      adapters beside the table where a handler's shape differs:
//        {.screen = Screen::Question,
//         .name = "question",
//         .open = [](const App& a) { return a.question->open; },
//         .key = question_key,              // question_input::handle_key, never quits
//         .paste = question_paste,
//         .mouse_targets = targets({T::Question}),
//         .mouse = question_mouse,
//         .wheel = question_wheel,
//         .scroll_to = question_scroll_to,  // the dialog offset, detached from its selection
//         .lose_capture = cancel_selection_drag,
//         .draw = draw_question},           // the drawer with f.surroundings()
//      A screen not built yet already has its row: fill in its functions and
//      point `open` at the state's flag in place of `never_open`.
//   4. The test row in tests/event_loop/keys_test.cpp's `screen_cases()`: how
//      to open the screen, and whether a typed key and a paste land in the
//      composer. The routing test walks the table and fails on a row without one.
// Nothing else changes: the router, the mouse, the frame and the composer's
// key ownership find the new row by walking the table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>

#include "ui/mouse/regions.hpp"
#include "rt/channel.hpp"
#include "tui/diff_terminal.hpp"
#include "tui/input.hpp"
#include "ui/frame.hpp"
#include "ui/surroundings.hpp"

namespace qarv::app {
struct App;
}
namespace qarv::config_fields {
struct Loaded;
}
namespace qarv::server::process {
class Client;
}

namespace qarv::event_loop::screens {

// The rows, in precedence order; the modal screens in `ui::Modal`'s order.
enum class Screen : std::uint8_t {
    Trust,
    Approval,
    Question,
    Voice,
    ThemePicker,
    ModelPicker,
    LogLevelPicker,
    ThinkingPicker,
    RemoteProjects,
    ResumePicker,
    Rewind,
    McpManager,
    McpSignIn,
    ConnectorSignIn,
    Settings,
};
inline constexpr std::size_t kScreenCount = 15;

// The row of a modal screen, by name (screens.cpp checks that every modal keeps
// the same place in both lists, so that keys go where the frame draws).
constexpr Screen of(ui::Modal modal) {
    using M = ui::Modal;
    switch (modal) {
        case M::Approval: return Screen::Approval;
        case M::Question: return Screen::Question;
        case M::Voice: return Screen::Voice;
        case M::ThemePicker: return Screen::ThemePicker;
        case M::ModelPicker: return Screen::ModelPicker;
        case M::LogLevelPicker: return Screen::LogLevelPicker;
        case M::ThinkingPicker: return Screen::ThinkingPicker;
        case M::RemoteProjects: return Screen::RemoteProjects;
        case M::ResumePicker: return Screen::ResumePicker;
        case M::Rewind: return Screen::Rewind;
        case M::McpManager: return Screen::McpManager;
        case M::McpSignIn: return Screen::McpSignIn;
        case M::ConnectorSignIn: return Screen::ConnectorSignIn;
    }
    return Screen::Trust;  // not a modal: fails the check
}

// What happens to a paste under a screen that has no paste function.
enum class PasteDefault : std::uint8_t { Drop, Composer };

// The mouse targets a screen's drawer registers, as a set.
using TargetSet = std::uint32_t;
constexpr TargetSet targets(std::initializer_list<ui::mouse::MouseTarget> list) {
    TargetSet set = 0;
    for (auto t : list) set |= TargetSet{1} << static_cast<unsigned>(t);
    return set;
}

// What the frame hands a screen's draw function.
class ScreenFrame {
public:
    virtual tui::Frame& frame() = 0;
    // The main screen's rows that a panel keeps around it (transcript, loading
    // row, todo row, bottom bar), drawn as the main screen draws them; without
    // `quit_hint` the bottom bar leaves out a pending quit confirmation.
    virtual ui::Surroundings surroundings(bool quit_hint = true) = 0;

protected:
    ~ScreenFrame() = default;
};

using OpenFn = bool (*)(const app::App&);
// True when the program must quit.
using KeyFn = bool (*)(app::App&, server::process::Client&, rt::Sender<config_fields::Loaded>&, const tui::KeyEvent&);
using PasteFn = void (*)(app::App&, const std::string&);
using MouseFn = void (*)(app::App&, server::process::Client&, rt::Sender<config_fields::Loaded>&, ui::mouse::MouseTarget,
                         const tui::MouseEvent&);
using WheelFn = void (*)(app::App&, ui::mouse::MouseTarget, bool up);
// `position` is already limited to the bar's maximum.
using ScrollToFn = void (*)(app::App&, ui::mouse::MouseTarget, std::uint64_t position);
using LoseCaptureFn = void (*)(app::App&);
using DrawFn = void (*)(app::App&, ScreenFrame&, tui::Rect area);

struct Row {
    Screen screen;
    const char* name;
    OpenFn open;
    KeyFn key = nullptr;
    // The key function is a step of the composer's key handling (the pickers).
    bool composer_step = false;
    PasteFn paste = nullptr;
    PasteDefault paste_default = PasteDefault::Drop;
    TargetSet mouse_targets = 0;
    MouseFn mouse = nullptr;
    WheelFn wheel = nullptr;
    ScrollToFn scroll_to = nullptr;
    // A left-button capture of one of its targets was dropped before its release.
    LoseCaptureFn lose_capture = nullptr;
    DrawFn draw = nullptr;

    bool owns(ui::mouse::MouseTarget target) const {
        return (mouse_targets >> static_cast<unsigned>(target)) & 1U;
    }
};

std::span<const Row> table();
const Row& row(Screen screen);
// The first open row; none when the main screen shows.
const Row* showing(const app::App& app);
// The row whose drawer registers `target`; none for the main screen's parts.
const Row* owner_of(ui::mouse::MouseTarget target);

// The open flags as the frame's precedence reads them.
ui::OpenScreens open_screens(const app::App& app);

}  // namespace qarv::event_loop::screens
