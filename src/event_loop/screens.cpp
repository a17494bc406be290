/*
 * Binds each screen's handlers and drawer to one constant table through small adapters that give
 * them the table's function shapes. `showing` walks the rows from the front and stops at the first
 * open one, `owner_of` searches them by mouse target whether open or not, and `row` indexes
 * straight in by enum value. That indexing, and the match with the frame's own modal list, depend
 * on row order, which two static_asserts check at compile time. The adapters keep no state: they
 * read and write the screen states held by `App`.
 */
#include "event_loop/screens.hpp"

#include <algorithm>

#include "approval/input.hpp"
#include "composer/input.hpp"
#include "config/config.hpp"
#include "config/config_edit.hpp"
#include "config/config_mouse.hpp"
#include "config/log_level_picker.hpp"
#include "config/model_picker.hpp"
#include "config/picker_input.hpp"
#include "config/theme_picker.hpp"
#include "config/thinking_picker.hpp"
#include "config/voice_app.hpp"
#include "composer/chat_input.hpp"
#include "event_loop/app.hpp"
#include "event_loop/transcript_view.hpp"
#include "mcp/browser.hpp"
#include "mcp/search.hpp"
#include "qarv_code_project/input.hpp"
#include "question_app/question_input.hpp"
#include "resume_picker/resume_picker.hpp"
#include "rewind/rewind.hpp"
#include "selection/selection.hpp"
#include "startup/trust_folders.hpp"
#include "ui/approval.hpp"
#include "ui/config.hpp"
#include "ui/connector_auth.hpp"
#include "ui/log_level_picker.hpp"
#include "ui/mcp.hpp"
#include "ui/mcp_oauth.hpp"
#include "ui/model_picker.hpp"
#include "ui/qarv_code_project.hpp"
#include "ui/question_app.hpp"
#include "ui/resume_picker.hpp"
#include "ui/rewind.hpp"
#include "ui/theme_picker.hpp"
#include "ui/thinking_picker.hpp"
#include "ui/trust_folders.hpp"
#include "ui/voice_app.hpp"
#include "approval/approval.hpp"
#include "connector_auth/connector_auth.hpp"
#include "mcp/mcp.hpp"
#include "mcp/mcp_oauth.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "question_app/question_app.hpp"
#include "event_loop/view.hpp"
#include "event_loop/voice_state.hpp"
#include "server/process.hpp"

namespace qarv::event_loop::screens {

namespace table_detail {

using app::App;
using ui::mouse::MouseTarget;
using server::process::Client;
using Loaded = rt::Sender<config_fields::Loaded>;

// A screen whose state has no open flag yet.
bool never_open(const App&) { return false; }

// Selection drags that a dropped capture must end.
void cancel_selection_drag(App& app) { ui::selection::state::cancel_drag(*app.selection); }

// Trust dialog.
bool trust_key(App& app, Client&, Loaded&, const tui::KeyEvent& key) { return trust_folders::handle_key(app, key); }
// The target parameter is ignored because the trust row owns a single one. The composer's
// selection anchor is handed over too, so the dialog's handler works with the same anchor as the
// composer.
void trust_mouse(App& app, Client&, Loaded&, MouseTarget, const tui::MouseEvent& ev) {
    trust_folders::handle_mouse(app, ev, app.composer->selection_anchor);
}
void trust_wheel(App& app, MouseTarget, bool up) { trust_folders::wheel(app, up); }
void trust_scroll_to(App& app, MouseTarget, std::uint64_t position) {
    app.trust_folders->scroll = static_cast<std::size_t>(position);
}
// The drawer gets its inputs as one braced aggregate and no surroundings, so no main-screen rows
// are handed to it. The document selection region is lent to the dialog, which is why its row also
// cancels a selection drag when the capture is lost.
void draw_trust(App& app, ScreenFrame& f, tui::Rect area) {
    ui::trust_folders::draw({app.trust_folders, app.view->mouse.regions,
                             app.selection->regions[ui::selection::region::kDocument]},
                            f.frame().buffer_mut(), area);
}

// Approval dialog. Presses on its panel do nothing; the wheel and the bar move the detail.
bool approval_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    approval::input::handle_key(app, client, key);
    // False tells the router to keep running. The key adapters below all end with the same fixed
    // answer; trust_key is the only one that passes on its handler's own result, so it alone can
    // ask to quit.
    return false;
}
// The approval handler takes the wheel as a kind of mouse event, so the direction flag is turned
// into WheelUp or WheelDown here. The row leaves out the `mouse` function, so button presses never
// reach that handler through the table.
void approval_wheel(App& app, MouseTarget, bool up) {
    approval::input::handle_mouse(app, up ? approval::input::MouseKind::WheelUp : approval::input::MouseKind::WheelDown);
}
void approval_scroll_to(App& app, MouseTarget, std::uint64_t position) {
    app.approval->detail_offset = static_cast<std::size_t>(position);
}
void draw_approval(App& app, ScreenFrame& f, tui::Rect area) {
    // Its bottom bar leaves out the quit confirmation: Ctrl+C answers the dialog.
    ui::approval::draw(app.approval, f.surroundings(false), app.view->mouse.regions, f.frame().buffer_mut(), area);
}

// Question dialog.
bool question_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    question_input::handle_key(app, client, key);
    return false;
}
void question_paste(App& app, const std::string& text) { question_input::handle_paste(app, text); }
void question_mouse(App& app, Client&, Loaded&, MouseTarget, const tui::MouseEvent& ev) { question_input::handle_mouse(app, ev); }
void question_wheel(App& app, MouseTarget, bool up) { question_input::wheel(app, up); }
void question_scroll_to(App& app, MouseTarget, std::uint64_t position) {
    // The viewport offset is 16 bits wide, so the position is limited before the cast. A position
    // of 70000 becomes 65535; the cast alone would wrap it to 4464 and jump back near the top.
    app.question->viewport.detach_at(static_cast<std::uint16_t>(std::min<std::uint64_t>(position, 65535)));
}
// Surroundings are taken with their default argument, so a pending quit confirmation still shows
// in the bottom bar here, unlike under the approval dialog.
void draw_question(App& app, ScreenFrame& f, tui::Rect area) {
    ui::question_app::draw(app.question, app.view->cursor_visible, f.surroundings(), app.view->mouse.regions,
                           app.selection->regions[ui::selection::region::kQuestionInput], f.frame().buffer_mut(), area);
}

// Voice settings: pastes are dropped, its panel is inert, the composer hidden.
bool voice_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    voice_app::handle_key(app, client, key);
    return false;
}
void draw_voice(App& app, ScreenFrame& f, tui::Rect area) {
    ui::Surroundings around = f.surroundings();
    // Replaces the transcript callback in this local copy only, so the surroundings other screens
    // get are unaffected. The lambda holds `app` by reference, which suits an object that lives no
    // longer than this call.
    around.transcript = [&app](tui::Buffer& b, tui::Rect r) { app::draw_transcript(app, b, r); };
    // Overwrites the stored composer rectangle with an empty one, so code that anchors to the
    // composer doesn't use a place where none is drawn.
    app.view->composer_rect = tui::Rect{};
    ui::voice_app::draw(app.voice->dialog, around, app.view->mouse.regions, f.frame().buffer_mut(), area);
}

// A list picker's scrollbar: the view moves there and stops following the selection.
template <auto Picker>
void picker_scroll_to(App& app, MouseTarget, std::uint64_t position) {
    // `Picker` is a pointer to a member of App: `app.*Picker` reaches the handle that App holds,
    // and the outer `*` the picker state behind it. Each instantiation is a plain function, so it
    // fits a table slot. A picker used here needs both `scroll` and `manual_scroll`.
    auto& picker = *(app.*Picker);
    picker.scroll = static_cast<std::size_t>(position);
    picker.manual_scroll = true;
}

// Theme picker. The wheel steps like the keys, so the preview follows it.
bool theme_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    // The row sets `composer_step`, as do the three pickers after it, so this runs from inside the
    // composer's key handling. Its paste default is Composer, so pasted text lands in the composer
    // while the list is open.
    input::handle_theme_key(app, client, key);
    return false;
}
// The flag that navigate takes runs opposite to `up`: wheel up passes false, wheel down true. This
// navigate takes the whole App, while the model and log-level versions get only their picker.
void theme_wheel(App& app, MouseTarget, bool up) { theme_picker::navigate(app, !up); }
void draw_theme(App& app, ScreenFrame& f, tui::Rect area) {
    ui::theme_picker::draw(app.theme_picker, f.surroundings(), app.view->mouse.regions, f.frame().buffer_mut(), area);
}

// Model picker.
bool model_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    input::handle_model_key(app, client, key);
    return false;
}
void model_wheel(App& app, MouseTarget, bool up) { model_picker::navigate(app.model_picker, !up); }
void draw_model(App& app, ScreenFrame& f, tui::Rect area) {
    ui::model_picker::draw(app.model_picker, f.surroundings(), app.view->mouse.regions, f.frame().buffer_mut(), area);
}

// Log-level picker.
bool log_level_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    input::handle_log_level_key(app, client, key);
    return false;
}
// Moves the selection instead of an offset. The row has no `scroll_to`, so a scrollbar position
// sent to this picker changes nothing.
void log_level_wheel(App& app, MouseTarget, bool up) { log_level_picker::navigate(app.log_level_picker, !up); }
void draw_log_level(App& app, ScreenFrame& f, tui::Rect area) {
    ui::log_level_picker::draw(app.log_level_picker, f.surroundings(), app.view->mouse.regions,
                               f.frame().buffer_mut(), area);
}

// Thinking-level picker: no mouse regions of its own.
bool thinking_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    input::handle_thinking_key(app, client, key);
    return false;
}
void draw_thinking(App& app, ScreenFrame& f, tui::Rect area) {
    ui::thinking_picker::draw(app.thinking_picker, f.surroundings(), f.frame().buffer_mut(), area);
}

// Remote-project picker. Its panel takes the document selection region, so
// the transcript above it is drawn without its selection.
bool project_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    qarv_code_project::input::handle_key(app, client, key);
    return false;
}
void project_paste(App& app, const std::string& text) { qarv_code_project::input::paste(app, text); }
void project_mouse(App& app, Client& client, Loaded&, MouseTarget, const tui::MouseEvent& ev) {
    qarv_code_project::input::mouse(app, client, ev);
}
void project_wheel(App& app, MouseTarget, bool up) { qarv_code_project::input::wheel(app.project_picker, up); }
void project_scroll_to(App& app, MouseTarget, std::uint64_t position) {
    // Sets the same pair of fields as picker_scroll_to but stays a separate function, next to the
    // other adapters of this screen. Offset and flag belong together: the flag marks the offset as
    // chosen by hand.
    app.project_picker->scroll = static_cast<std::size_t>(position);
    app.project_picker->manual_scroll = true;
}
// Two things can be in progress under a held button here: a text selection drag and a capture kept
// by the picker itself. Both must end, since no release will arrive to finish either of them.
void project_lose_capture(App& app) {
    ui::selection::state::cancel_drag(*app.selection);
    qarv_code_project::input::lose_capture(app.project_picker);
}
void draw_projects(App& app, ScreenFrame& f, tui::Rect area) {
    ui::Surroundings around = f.surroundings();
    around.transcript = [&app](tui::Buffer& b, tui::Rect r) { app::draw_transcript(app, b, r); };
    // The composer is hidden: toasts anchor lower.
    app.view->composer_rect = tui::Rect{};
    // One buffer reference serves both the panel and the selection overlay below, so the two draw
    // into the same frame.
    auto& buf = f.frame().buffer_mut();
    ui::qarv_code_project::draw(app.project_picker, app.view->cursor_visible, around, app.view->mouse.regions,
                                app.selection->regions[ui::selection::region::kDocument], buf, area);
    // Has to come after the panel's draw, which is handed this selection region and writes the
    // cells beneath it. Run earlier, the panel would paint over the highlight and the overlay
    // would work from the region as it stood before this draw.
    selection::overlay_region(app, buf, ui::selection::region::kDocument);
}

// Resume picker.
bool resume_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    // This row leaves `composer_step` unset, unlike the four pickers above it with that flag, so
    // its keys don't pass through the composer's key handling. Pastes still go to the composer.
    resume_picker::handle_key(app, client, key);
    return false;
}
void resume_wheel(App& app, MouseTarget, bool up) { resume_picker::wheel(app, up); }
void resume_scroll_to(App& app, MouseTarget, std::uint64_t position) {
    app.resume_picker->scroll = static_cast<std::size_t>(position);
    // Goes with the offset, as `manual_scroll` does for the other lists; this picker's state just
    // has a different field for it.
    app.resume_picker->detached = true;
}
void draw_resume(App& app, ScreenFrame& f, tui::Rect area) {
    // The time is read on each draw and passed in with the current session's id, so the drawer
    // needs neither a clock of its own nor access to App.
    ui::resume_picker::draw(app.resume_picker, app.session.id, ui::resume_picker::now_ms(), f.surroundings(),
                            app.view->mouse.regions, f.frame().buffer_mut(), area);
}

// Rewind dialog. Presses on its panel do nothing.
bool rewind_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    rewind::handle_key(app, client, key);
    return false;
}
// The row owns the Rewind target but has no mouse or wheel function. A press on the panel
// therefore resolves to this row and ends there, instead of counting as a press on a part of the
// main screen.
void draw_rewind(App& app, ScreenFrame& f, tui::Rect area) {
    ui::rewind::draw(app.rewind, f.surroundings(), app.view->mouse.regions, f.frame().buffer_mut(), area);
}

// MCP manager and the two sign-in screens.
bool mcp_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    input::handle_mcp_key(app, client, key);
    return false;
}
void mcp_paste(App& app, const std::string& text) { mcp::search::paste(app, text); }
// A left press and release, handed to the screen's `press` and `release`.
template <auto Press, auto Release>
void left_press_release(App& app, Client&, Loaded&, MouseTarget, const tui::MouseEvent& ev) {
    // Other buttons leave at once. A left-button event that is neither Down nor Up passes this
    // test but matches neither line below, so moving with the button held calls nothing.
    if (ev.button != tui::MouseButton::Left) return;
    if (ev.kind == tui::MouseKind::Down) Press(app, ev.column, ev.row);
    if (ev.kind == tui::MouseKind::Up) Release(app, ev.column, ev.row);
}
// Naming the instantiation as a constant gives the table a plain function pointer it can hold at
// compile time. Any press and release pair taking the App, a column and a row fits, and the two
// sign-in screens reuse it.
constexpr auto mcp_mouse = left_press_release<&mcp::browser::press, &mcp::browser::release>;
void mcp_wheel(App& app, MouseTarget, bool up) { mcp::browser::wheel(app.mcp, up); }
void mcp_scroll_to(App& app, MouseTarget, std::uint64_t position) {
    app.mcp->scroll = static_cast<std::size_t>(position);
    app.mcp->manual_scroll = true;
}
void draw_mcp(App& app, ScreenFrame& f, tui::Rect area) {
    ui::mcp::draw(app.mcp, app.view->cursor_visible, f.surroundings(), app.view->mouse.regions,
                  f.frame().buffer_mut(), area);
}
bool mcp_sign_in_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    input::handle_mcp_oauth_key(app, client, key);
    return false;
}
constexpr auto mcp_sign_in_mouse = left_press_release<&mcp_oauth::press, &mcp_oauth::release>;
void draw_mcp_sign_in(App& app, ScreenFrame& f, tui::Rect area) {
    ui::mcp_oauth::draw(app.mcp_oauth, f.surroundings(), app.view->mouse.regions, f.frame().buffer_mut(), area);
}
bool connector_sign_in_key(App& app, Client& client, Loaded&, const tui::KeyEvent& key) {
    input::handle_connector_auth_key(app, client, key);
    return false;
}
constexpr auto connector_sign_in_mouse = left_press_release<&connector_auth::press, &connector_auth::release>;
void draw_connector_sign_in(App& app, ScreenFrame& f, tui::Rect area) {
    ui::connector_auth::draw(app.connector_auth, f.surroundings(), app.view->mouse.regions, f.frame().buffer_mut(),
                             area);
}

// Settings screen.
bool settings_key(App& app, Client& client, Loaded& loaded, const tui::KeyEvent& key) {
    // Of the key adapters, only this one passes on the `loaded` sender; the others leave that
    // parameter unnamed.
    config::handle_key(app, client, loaded, key);
    return false;
}
void settings_paste(App& app, const std::string& text) { config::handle_paste(app, text); }
// A left press selects the setting under it; with the editor open it picks
// and saves the choice under it instead.
void settings_mouse(App& app, Client& client, Loaded& loaded, MouseTarget, const tui::MouseEvent& ev) {
    // Acts on the press alone, so a choice is already saved before the button comes up, and
    // releases and drags change nothing.
    if (ev.kind != tui::MouseKind::Down || ev.button != tui::MouseButton::Left) return;
    auto& screen = *app.config_screen;
    if (screen.edit) {
        // The commit depends on click's result, so a press that misses every choice saves nothing.
        if (config_edit::click(app, ev.column, ev.row)) config_edit::commit(app, client, loaded);
        // Returns whether or not a choice was hit. Otherwise the same press would also be tested
        // against the rows behind the editor and could change the selected setting during an edit.
        return;
    }
    // The test asks whether an index exists, not what its value is, so the first setting, index 0,
    // still counts as a hit. A press outside the rows keeps the selection.
    if (auto index = config_mouse::row_at(screen, ev.column, ev.row)) screen.selected = *index;
}
void settings_wheel(App& app, MouseTarget target, bool up) {
    // This row owns two targets, so the one under the pointer decides what moves: the editor's
    // choices or the list behind it.
    if (target == MouseTarget::SettingEditor) {
        config_edit::wheel(app, up ? -1 : 1);
        return;
    }
    auto& screen = *app.config_screen;
    // The offset is unsigned, so the upward step is cut to what is left: 5 becomes 3, and 1
    // becomes 0. Subtracting a plain 2 from 1 would wrap to a huge offset.
    screen.scroll = up ? screen.scroll - std::min<std::size_t>(screen.scroll, 2) : screen.scroll + 2;
    // Set here and in settings_scroll_to, so the wheel and the scrollbar leave the list in the
    // same state.
    screen.scroll_pinned = true;
}
void settings_scroll_to(App& app, MouseTarget target, std::uint64_t position) {
    auto& screen = *app.config_screen;
    if (target == MouseTarget::SettingEditor) {
        // The editor may be gone by the time a position for its bar arrives, hence the check. The
        // return below applies either way, so an editor position is never taken as an offset for
        // the settings list.
        if (screen.edit) screen.edit->view_scroll = config_edit::EditScroll::manual(static_cast<std::size_t>(position));
        return;
    }
    screen.scroll = static_cast<std::size_t>(position);
    screen.scroll_pinned = true;
}
// Gets no surroundings, since this screen isn't a panel set among the main screen's rows.
void draw_settings(App& app, ScreenFrame& f, tui::Rect area) {
    ui::config::draw(app.config_screen, app.view->mouse.regions, f.frame().buffer_mut(), area);
}

using T = MouseTarget;
using P = PasteDefault;

// Key and paste routing, the mouse tables and the drawing precedence, one row
// per screen.
constexpr std::array<Row, kScreenCount> kRows{{
    {.screen = Screen::Trust,
     .name = "trust dialog",
     .open = [](const App& a) { return a.trust_folders->is_open; },
     .key = trust_key,
     .paste_default = P::Drop,
     .mouse_targets = targets({T::TrustFolders}),
     .mouse = trust_mouse,
     .wheel = trust_wheel,
     .scroll_to = trust_scroll_to,
     .lose_capture = cancel_selection_drag,
     .draw = draw_trust},
    {.screen = Screen::Approval,
     .name = "approval",
     .open = [](const App& a) { return a.approval->visible; },
     .key = approval_key,
     .paste_default = P::Drop,
     .mouse_targets = targets({T::Approval}),
     .wheel = approval_wheel,
     .scroll_to = approval_scroll_to,
     .draw = draw_approval},
    {.screen = Screen::Question,
     .name = "question",
     .open = [](const App& a) { return a.question->open; },
     .key = question_key,
     .paste = question_paste,
     .mouse_targets = targets({T::Question}),
     .mouse = question_mouse,
     .wheel = question_wheel,
     .scroll_to = question_scroll_to,
     .lose_capture = cancel_selection_drag,
     .draw = draw_question},
    {.screen = Screen::Voice,
     .name = "voice settings",
     .open = [](const App& a) { return a.voice->dialog.open; },
     .key = voice_key,
     .paste_default = P::Drop,
     .draw = draw_voice},
    {.screen = Screen::ThemePicker,
     .name = "theme picker",
     .open = [](const App& a) { return a.theme_picker->open; },
     .key = theme_key,
     .composer_step = true,
     .paste_default = P::Composer,
     .mouse_targets = targets({T::ThemePicker}),
     .wheel = theme_wheel,
     .scroll_to = picker_scroll_to<&App::theme_picker>,
     .draw = draw_theme},
    {.screen = Screen::ModelPicker,
     .name = "model picker",
     .open = [](const App& a) { return a.model_picker->open; },
     .key = model_key,
     .composer_step = true,
     .paste_default = P::Composer,
     .mouse_targets = targets({T::ModelPicker}),
     .wheel = model_wheel,
     .scroll_to = picker_scroll_to<&App::model_picker>,
     .draw = draw_model},
    {.screen = Screen::LogLevelPicker,
     .name = "log-level picker",
     .open = [](const App& a) { return a.log_level_picker->open; },
     .key = log_level_key,
     .composer_step = true,
     .paste_default = P::Composer,
     .mouse_targets = targets({T::LogLevelPicker}),
     .wheel = log_level_wheel,
     .draw = draw_log_level},
    {.screen = Screen::ThinkingPicker,
     .name = "thinking picker",
     .open = [](const App& a) { return a.thinking_picker->open; },
     .key = thinking_key,
     .composer_step = true,
     .paste_default = P::Composer,
     .draw = draw_thinking},
    {.screen = Screen::RemoteProjects,
     .name = "remote projects",
     .open = [](const App& a) { return a.project_picker->shown; },
     .key = project_key,
     .paste = project_paste,
     .mouse_targets = targets({T::ProjectPicker}),
     .mouse = project_mouse,
     .wheel = project_wheel,
     .scroll_to = project_scroll_to,
     .lose_capture = project_lose_capture,
     .draw = draw_projects},
    {.screen = Screen::ResumePicker,
     .name = "resume picker",
     .open = [](const App& a) { return a.resume_picker->open; },
     .key = resume_key,
     .paste_default = P::Composer,
     .mouse_targets = targets({T::ResumePicker}),
     .wheel = resume_wheel,
     .scroll_to = resume_scroll_to,
     .draw = draw_resume},
    {.screen = Screen::Rewind,
     .name = "rewind",
     .open = [](const App& a) { return a.rewind->open; },
     .key = rewind_key,
     .paste_default = P::Composer,
     .mouse_targets = targets({T::Rewind}),
     .draw = draw_rewind},
    {.screen = Screen::McpManager,
     .name = "MCP manager",
     .open = [](const App& a) { return a.mcp->open; },
     .key = mcp_key,
     .paste = mcp_paste,
     .mouse_targets = targets({T::McpBrowser}),
     .mouse = mcp_mouse,
     .wheel = mcp_wheel,
     .scroll_to = mcp_scroll_to,
     .draw = draw_mcp},
    {.screen = Screen::McpSignIn,
     .name = "MCP sign-in",
     .open = [](const App& a) { return a.mcp_oauth->open; },
     .key = mcp_sign_in_key,
     .paste_default = P::Composer,
     .mouse_targets = targets({T::McpOauth}),
     .mouse = mcp_sign_in_mouse,
     .draw = draw_mcp_sign_in},
    {.screen = Screen::ConnectorSignIn,
     .name = "connector sign-in",
     .open = [](const App& a) { return a.connector_auth->open; },
     .key = connector_sign_in_key,
     .paste_default = P::Composer,
     .mouse_targets = targets({T::ConnectorAuth}),
     .mouse = connector_sign_in_mouse,
     .draw = draw_connector_sign_in},
    {.screen = Screen::Settings,
     .name = "settings",
     .open = [](const App& a) { return a.config_screen->open; },
     .key = settings_key,
     .paste = settings_paste,
     .mouse_targets = targets({T::Settings, T::SettingEditor}),
     .mouse = settings_mouse,
     .wheel = settings_wheel,
     .scroll_to = settings_scroll_to,
     .draw = draw_settings},
}};

// `row` uses a Screen value as an index and `showing` calls `open` without a null check; both rely
// on this. With the approval and question rows swapped, index 1 would hold Question, whose value
// is 2, and the build would stop.
constexpr bool rows_in_order() {
    for (std::size_t i = 0; i < kRows.size(); ++i)
        if (static_cast<std::size_t>(kRows[i].screen) != i || !kRows[i].open) return false;
    return true;
}
static_assert(rows_in_order(), "one row per screen, in the order of Screen, each with its open flag");
// Each modal's row, found by name, is at its place in ui::Modal after the trust
// dialog's, and the settings screen's comes last.
constexpr bool modals_in_order() {
    // Modal 0 must map to screen 1, because the trust dialog takes 0. A modal that `of` doesn't
    // handle falls back to Trust, value 0, which can't equal i + 1, so a forgotten case fails here
    // too.
    for (std::size_t i = 0; i < ui::kModalCount; ++i)
        if (static_cast<std::size_t>(of(static_cast<ui::Modal>(i))) != i + 1) return false;
    // With 15 screens and Settings at 14, this holds only for 13 modals. It catches a screen added
    // to one list and not the other even when the shared entries still line up.
    return static_cast<std::size_t>(Screen::Settings) == ui::kModalCount + 1 && kScreenCount == ui::kModalCount + 2;
}
static_assert(modals_in_order(), "the modal rows follow ui::Modal");

}  // namespace table_detail

// The span views a constant array with static storage, so it and any row pointer or reference
// returned below stay valid for the whole run.
std::span<const Row> table() { return table_detail::kRows; }

// A direct index with no search and no range check, so `screen` must be a named enumerator.
const Row& row(Screen screen) { return table_detail::kRows[static_cast<std::size_t>(screen)]; }

// Several screens may be open at once and the earliest row wins. With settings and the approval
// both open, the approval at index 1 is returned before settings at 14; once it closes, the next
// call finds settings again.
const Row* showing(const app::App& app) {
    for (const Row& r : table_detail::kRows)
        if (r.open(app)) return &r;
    return nullptr;
}

// Open flags play no part here, so a caller that needs the screen to be showing must check that
// separately. Each target appears in just one row, so the order of the search doesn't affect the
// answer.
const Row* owner_of(ui::mouse::MouseTarget target) {
    for (const Row& r : table_detail::kRows)
        if (r.owns(target)) return &r;
    return nullptr;
}

// Reports every flag instead of stopping at the first open screen, leaving the choice among them
// to the frame.
ui::OpenScreens open_screens(const app::App& app) {
    ui::OpenScreens open;
    open.trust = row(Screen::Trust).open(app);
    // Slot i belongs to the modal with value i, and `of` finds its row by name. The frame and the
    // key routing thus read the same open functions and can't disagree about whether a screen is
    // open.
    for (std::size_t i = 0; i < ui::kModalCount; ++i) open.modal[i] = row(of(static_cast<ui::Modal>(i))).open(app);
    open.settings = row(Screen::Settings).open(app);
    return open;
}

}  // namespace qarv::event_loop::screens
