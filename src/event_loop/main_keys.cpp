/*
 * Turns a key press into an action on the main screen. The priority stage runs first and reports
 * whether it took the key; the general stage is a chain of early returns in which the first
 * matching step consumes the key, so the order of the steps is the order of precedence. Both
 * stages work on the shared app state, chiefly the composer, and a true or Quit result travels up
 * to end the program. Esc and Ctrl+C are cascades that do one step per press. Composer positions
 * are normalized before they are used, and completion is brought up to date after the text or
 * cursor changes.
 */
#include "event_loop/main_keys.hpp"

#include <algorithm>
#include <utility>

#include "approval/approval.hpp"
#include "commands/agents.hpp"
#include "commands/commands.hpp"
#include "commands/shell.hpp"
#include "commands/stress.hpp"
#include "commands/submission.hpp"
#include "composer/chat_input.hpp"
#include "composer/completion_manager.hpp"
#include "composer/composer_history.hpp"
#include "composer/input.hpp"
#include "composer/mentions.hpp"
#include "event_loop/app.hpp"
#include "event_loop/overlays.hpp"
#include "event_loop/screens.hpp"
#include "event_loop/view.hpp"
#include "event_loop/voice_state.hpp"
#include "message_queue/events.hpp"
#include "message_queue/requests.hpp"
#include "message_queue/selection.hpp"
#include "mouse/mouse.hpp"
#include "observability/feedback.hpp"
#include "observability/telemetry.hpp"
#include "qarv_code_project/input.hpp"
#include "qarv_code_project/qarv_code_project.hpp"
#include "rewind/rewind.hpp"
#include "selection/selection.hpp"
#include "server/process.hpp"
#include "subagents/subagents.hpp"
#include "teleport/teleport.hpp"
#include "terminal/clipboard.hpp"
#include "transcript/turn_summary.hpp"
#include "ui/chat_input.hpp"
#include "ui/toast/toast.hpp"
#include "utils/keymap.hpp"

namespace qarv::event_loop::main_keys {
namespace {

using input::reset_history_state;
using quit_manager::QuitKind;
using tui::KeyCode;
namespace mods = tui::mods;

constexpr std::int32_t kShiftScrollRows = 5;

// The sink lives in a function-local static, built on first use and returned by reference so that
// set_copy_sink can replace it in place.
CopySink& copy_sink() {
    static CopySink sink;
    return sink;
}

// A sink that is set replaces the clipboard write and the notice together; an empty one tests
// false and falls through to the clipboard.
void copy_text(app::App& app, const std::string& text) {
    if (auto& sink = copy_sink()) {
        sink(app, text);
        return;
    }
    ui::notice::copied(app.overlays->notice, clipboard::copy_to_clipboard(text));
}

// True when at least one bit of mod is held, so a mask such as kAlt | kSuper means either key, not
// both.
bool has(const tui::KeyEvent& key, std::uint8_t mod) { return (key.modifiers & mod) != 0; }
bool is_char(const tui::KeyEvent& key) { return key.code.type == KeyCode::Type::Char; }
bool is(const tui::KeyEvent& key, KeyCode::Type type) { return key.code.type == type; }
// The second argument must be an ASCII lowercase letter, because its capital is found by
// arithmetic: U'o' is 111, and 111 - 97 + 65 = 79 is U'O'.
bool is_char_ci(const tui::KeyEvent& key, char32_t lower) {
    return is_char(key) && (key.code.value == lower || key.code.value == lower - U'a' + U'A');
}

tui::KeyEvent escape_press() { return {KeyCode::of(KeyCode::Type::Esc), mods::kNone, tui::KeyKind::Press}; }

bool popup_open(const app::App& app) { return !app.completion.entries.empty(); }

// Completion starts over after the text changed.
void completion_reset(app::App& app) { completion_manager::input_changed(app); }

// The stop a running "!" command gets from Esc and Ctrl+C.
void interrupt_shell(app::App& app, server::process::Client& client) {
    if (app.shell.started) {
        commands::shell::send_interrupt(app, client);
    } else {
        // Before the command has started nothing is sent from here; the request is left as a flag.
        app.shell.interrupt_requested = true;
    }
}

// True when it acted: a teleport runs and is asked to stop (once until the
// app-server answers the cancel).
bool cancel_teleport(app::App& app, server::process::Client& client) {
    // The result tells that a teleport is running, not that this press changed anything: while it
    // stays busy, a repeated press returns true too and so still consumes the key.
    if (!teleport::busy(app)) return false;
    teleport::interrupt(app, client);
    return true;
}

// What an Esc can change of a screen of steps 4-6 of the Ctrl+C cascade: it
// closes, its create form closes, or it sends a request (a cancel, an answer).
// The picker's remembered cancel is left out: it changes nothing the user sees.
struct EscFace {
    // For the project picker, open also covers an open request in flight, when nothing is shown
    // yet.
    bool open = false;
    bool waiting = false;
    bool form = false;
    bool operator==(const EscFace&) const = default;
};

// Takes the snapshot that esc_to_open_screen compares before and after the Esc. A picker with its
// create form open gives {true, false, true}; if the Esc closes just the form, the next snapshot
// is {true, false, false}, which differs and so counts as a change.
EscFace esc_face(const app::App& app, event_loop::screens::Screen screen) {
    using event_loop::screens::Screen;
    const auto& picker = *app.project_picker;
    switch (screen) {
        case Screen::RemoteProjects:
            // The picker also takes the Esc while its open request is in flight.
            return {picker.shown || picker.busy, picker.busy, picker.create.has_value()};
        // An approval dialog can stay open while its answer is on the way, so the answering flag
        // is compared as well; the open flag alone would make such an Esc look ignored.
        case Screen::Approval:
            return {event_loop::screens::row(screen).open(app), app.approval->answering, false};
        default:
            return {event_loop::screens::row(screen).open(app), false, false};
    }
}

// NoScreen lets the Ctrl+C cascade go on to its next step. The other two end it, and Ignored also
// arms the quit confirmation.
enum class EscOutcome : std::uint8_t { NoScreen, Acted, Ignored };

// Steps 4-6 of the Ctrl+C cascade: the first open one of the remote-project
// picker, the approval dialog and the question dialog gets an Esc. Ignored:
// the screen is as it was (a request of its own in flight, or the dialog's
// input grace period).
EscOutcome esc_to_open_screen(app::App& app, server::process::Client& client) {
    using event_loop::screens::Screen;
    // The list order is the precedence. The loop returns after the first open screen, so one press
    // does not close two of them.
    for (Screen screen : {Screen::RemoteProjects, Screen::Approval, Screen::Question}) {
        const EscFace before = esc_face(app, screen);
        if (!before.open) continue;
        const auto& row = event_loop::screens::row(screen);
        // The key functions of the table take a settings sender, and the Ctrl+C path has none to
        // pass on, so a default-constructed one fills the parameter.
        rt::Sender<config_fields::Loaded> unused;
        // The function's own result is dropped; whether the Esc did something is judged by
        // comparing the snapshots alone.
        if (row.key) row.key(app, client, unused, escape_press());
        return esc_face(app, screen) == before ? EscOutcome::Ignored : EscOutcome::Acted;
    }
    return EscOutcome::NoScreen;
}

// A positive count scrolls up and a negative one down, so one press moves the chat by +5 or -5.
void scroll_rows(app::App& app, bool up) { mouse::scroll_chat(app, up ? kShiftScrollRows : -kShiftScrollRows); }

// Needs a non-empty popup, since n is the divisor; the caller checks popup_open first. The
// selection wraps: with three entries, Down from 2 gives 3 % 3 = 0, and Up from 0 gives (0 + 3 -
// 1) % 3 = 2. Adding n before subtracting keeps the unsigned index from going below zero.
void move_popup(app::App& app, bool down) {
    auto& cm = app.completion;
    const std::size_t n = cm.entries.size();
    cm.selected = down ? (cm.selected + 1) % n : (cm.selected + n - 1) % n;
    cm.navigated = true;
}

// Up and Down without a popup: rows first, then the prompt history.
void vertical(app::App& app, bool down) {
    auto& c = *app.composer;
    c.scroll.reset();
    // An empty target means there is no row to move to in that direction. The history functions
    // are told so through their last flag and get the first chance to take the key.
    const auto target = ui::chat_input::vertical_cursor(c, app.view->composer_rect.width, down);
    const bool taken = down ? input::handle_history_down(c, app.completion, !target)
                            : input::handle_history_up(c, app.completion, !target,
                                                       [&app] { return message_queue::selection::enter(app); });
    if (taken) return;
    // Down past the last row, with no history step taken, leaves the composer for the subagent
    // list; when that list does not take the focus, it is set back on the app.
    if (down && !target) {
        if (subagents::list::focus_first(app)) return;
        app.set_app_focus(true);
    }
    // The cursor moves only after the history has declined the key, so one press does not do both.
    if (target) input::move_to(*app.composer, *target);
    completion_manager::refresh(app);
}

bool handle_enter(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded) {
    // An accepted mention just completes the text, and a further Enter submits it. Acceptance is
    // tried before the switching check, so a mention can still be completed during an agent
    // switch, while submission waits.
    if (completion_manager::active_is_mention(app)) {
        if (completion_manager::accept(app) || app.agents->switching) return false;
    }
    // Here the check comes before accept, so during an agent switch an Enter leaves a command
    // popup and the typed text as they are.
    if (app.agents->switching) return false;
    // A command picked from the popup is taken and then submitted.
    if (completion_manager::accept(app)) completion_reset(app);
    const bool quit = commands::submission::submit(app, client, loaded);
    auto& c = *app.composer;
    // Submission may have shortened or emptied the text, so the cursor is pulled back inside it: a
    // cursor at 12 over an empty text becomes 0. The old selection anchor would be just as stale
    // and is dropped.
    c.cursor = std::min(c.cursor, c.text.size());
    c.selection_anchor.reset();
    return quit;
}

// Runs the first step that applies and stops. The steps also decide what the next Esc means:
// leaving a subagent or closing the popup forgets the recorded press, so the next one counts as a
// first. Stopping a shell command, a teleport or a turn records this press, so a quick Esc that
// then reaches handle_escape counts as the second.
void escape_cascade(app::App& app, server::process::Client& client) {
    const auto now = app::Clock::now();
    auto& last = app.composer->last_escape;
    if (app.subagents->viewed) {
        last.reset();
        subagents::list::show_main_chat(app, true);
        return;
    }
    if (completion_manager::dismiss(app)) {
        last.reset();
        return;
    }
    if (app.shell.running()) {
        interrupt_shell(app, client);
        last = now;
        return;
    }
    if (cancel_teleport(app, client)) {
        last = now;
        return;
    }
    // Both flags are needed: a sidebar that is switched on but not drawn must not swallow an Esc
    // with no visible effect.
    if (app.todo_sidebar && app.todo_sidebar_shown) {
        app.todo_sidebar = false;
        return;
    }
    if (app.session.status.is_busy()) {
        commands::submission::interrupt_turn(app, client);
        last = now;
        return;
    }
    // A cancelled summary uses up the press without touching the recorded one.
    if (turn_summary::cancel(app.narrator)) return;
    handle_escape(app, client, now);
}

// Keys without an editing action.
bool handle_plain_key(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
                      const tui::KeyEvent& key) {
    // Enter is the one key here that can ask to quit; the others report false even when they do
    // nothing.
    switch (key.code.type) {
        case KeyCode::Type::Enter:
            return handle_enter(app, client, loaded);
        case KeyCode::Type::Up:
        case KeyCode::Type::Down: {
            const bool down = is(key, KeyCode::Type::Down);
            if (has(key, mods::kShift)) {
                scroll_rows(app, !down);
            } else if (popup_open(app)) {
                move_popup(app, down);
            } else {
                vertical(app, down);
            }
            return false;
        }
        case KeyCode::Type::PageUp:
        case KeyCode::Type::PageDown:
            // With a modifier held, the page keys are consumed without moving the cursor.
            if (key.modifiers == mods::kNone) move_cursor_page(app, is(key, KeyCode::Type::PageDown));
            return false;
        case KeyCode::Type::Tab:
            completion_manager::tab(app);
            return false;
        case KeyCode::Type::Esc:
            escape_cascade(app, client);
            return false;
        case KeyCode::Type::Char:
            if (has(key, mods::kControl) && is_char_ci(key, U'o')) app.toggle_tools();
            return false;
        default:
            return false;
    }
}

// Mode keys: true when the key switched the mode.
bool switch_mode(app::App& app, const tui::KeyEvent& key) {
    if (!input::switch_mode(*app.composer, key, commands::commands::has_command("/teleport"))) return false;
    completion_manager::refresh(app);
    return true;
}

void cut_line(app::App& app) {
    auto removed = input::cut_line(*app.composer, app.overlays->notice);
    // With nothing cut, the clipboard keeps its content. A cut goes through copy_text directly, so
    // it is not counted as a user copy the way copy_reported does.
    if (!removed) return;
    copy_text(app, *removed);
    completion_reset(app);
}

bool handle_key_inner(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
                      const tui::KeyEvent& key) {
    auto& c = *app.composer;
    // The steps below read the cursor and the selection anchor, so both are made valid for the
    // current text first.
    c.normalize_positions();
    // A showing picker takes its keys here, after the priority keys.
    if (const auto* picker = event_loop::screens::showing(app); picker && picker->composer_step && picker->key) {
        picker->key(app, client, loaded, key);
        return false;
    }
    if (app.subagents->list.focused) {
        // The movement keys and Enter whatever modifiers are held; j and k only bare.
        const auto type = key.code.type;
        const bool list_key =
            type == KeyCode::Type::Up || type == KeyCode::Type::Down || type == KeyCode::Type::Home ||
            type == KeyCode::Type::End || type == KeyCode::Type::PageUp || type == KeyCode::Type::PageDown ||
            type == KeyCode::Type::Enter ||
            (key.modifiers == mods::kNone && is_char(key) && (key.code.value == U'j' || key.code.value == U'k'));
        if (list_key) {
            subagents::list::handle_list_key(app, key);
            return false;
        }
        // Esc and Ctrl+O go on to the steps below. Other keys end here, so that nothing is typed
        // into the composer while the list has the focus.
        const bool passes = is(key, KeyCode::Type::Esc) || (has(key, mods::kControl) && is_char_ci(key, U'o'));
        if (!passes) return false;
    }
    const auto now = app::Clock::now();
    // Reached only by keys that neither a picker nor the focused list has consumed, so those do
    // not update the time.
    app.last_key_press = now;
    // Tested before the recording state, because the next step would otherwise take Ctrl+R like
    // any other key and could not start a recording from idle.
    if (is_ctrl_r(key) && app.voice->enabled) {
        app.toggle_recording();
        return false;
    }
    // Until voice input is idle again it holds the keyboard: Esc cancels, another key ends a
    // running capture, and in the remaining states other keys are dropped, so none of them reaches
    // the composer.
    if (app.voice->state != app::RecordingState::Idle) {
        if (is(key, KeyCode::Type::Esc)) {
            app.cancel_recording();
        } else if (app.voice->state == app::RecordingState::Capturing) {
            app.stop_recording();
        }
        return false;
    }
    if (is_todo_key(key)) {
        app.todo_sidebar = !app.todo_sidebar;
        return false;
    }
    // A digit answers the feedback question; another character hides it and is typed.
    if (feedback::handle_key(app, client, key)) return false;
    // A selected queue entry takes all remaining keys until it is being edited; then keys go on to
    // the composer.
    if (app.queue->selected_id && !app.queue->editing) {
        message_queue::selection::handle_selection_key(app, client, key);
        return false;
    }
    // This must come before the Escape cascade: Esc ends the edit here instead of interrupting a
    // turn or clearing the composer.
    if (app.queue->selected_id && is(key, KeyCode::Type::Esc)) {
        message_queue::selection::end_edit(app);
        return false;
    }
    if (input::is_cut_key(key)) {
        cut_line(app);
        return false;
    }
    if (switch_mode(app, key)) return false;

    const std::uint32_t code = utils::keymap::action_for(key);
    if (code != utils::keymap::kNone) {
        c.scroll.reset();
        // These two edit codes restore a recorded composer state, so they are picked out before
        // the general edit branch, which would apply them as text edits.
        if (code == utils::keymap::edit(22) || code == utils::keymap::edit(23)) {
            if (composer_history::restore(c, app.completion, code)) completion_manager::refresh(app);
        } else if (utils::text_edit::is_edit(code)) {
            input::edit_by(*app.composer, app.overlays->notice, code, app::Clock::now());
            completion_reset(app);
        } else {
            input::move_by(*app.composer, code);
        }
        // Runs for plain cursor moves too, since what completion offers depends on where the
        // cursor stands.
        completion_manager::refresh(app);
        return false;
    }
    return handle_plain_key(app, client, loaded, key);
}

}  // namespace

// Passing an empty function brings the clipboard back, because copy_text tests the sink before
// calling it.
void set_copy_sink(CopySink sink) { copy_sink() = std::move(sink); }

bool is_ctrl_c(const tui::KeyEvent& key) {
    return is_char(key) && key.code.value == U'c' && has(key, mods::kControl) && !has(key, mods::kShift);
}
bool is_ctrl_d(const tui::KeyEvent& key) { return is_char_ci(key, U'd') && has(key, mods::kControl); }
bool is_ctrl_r(const tui::KeyEvent& key) { return is_char_ci(key, U'r') && has(key, mods::kControl); }
bool is_todo_key(const tui::KeyEvent& key) {
    return is_char(key) && key.code.value == U'\\' && has(key, mods::kAlt | mods::kSuper) && !has(key, mods::kControl);
}
bool is_copy_key(const tui::KeyEvent& key) {
    if (!is_char(key)) return false;
    // Super is tested first, so Super+C counts whatever other modifiers are held.
    if (has(key, mods::kSuper) && is_char_ci(key, U'c')) return true;
    if (!has(key, mods::kControl)) return false;
    // With Shift only C matches, and without it only a lowercase y. Ctrl+C therefore stays out of
    // the copy keys, and so does Ctrl+Shift+Y.
    return has(key, mods::kShift) ? is_char_ci(key, U'c') : key.code.value == U'y';
}

// Guards two things: whether Ctrl+C may copy the composer's selection, and whether handle_key
// records the composer's state for its history.
bool composer_owns_key(const app::App& app) {
    using event_loop::screens::Screen;
    // Every open screen holds the keyboard, except the trust dialog and the
    // remote-project picker, which leave the composer its keys.
    for (const auto& row : event_loop::screens::table()) {
        if (row.screen == Screen::Trust || row.screen == Screen::RemoteProjects) continue;
        if (row.open(app)) return false;
    }
    if (app.subagents->list.focused) return false;
    return !app.queue->selected_id || app.queue->editing;
}

void request_quit_confirmation(app::App& app, QuitKind kind) {
    app.quit.request_confirmation(kind, app.queue->len(), app::Clock::now());
}

// A selection with empty text counts as none, so an empty transcript selection still lets the
// bottom bar's text through.
std::optional<std::string> selection_text(const app::App& app) {
    if (app.selection->selection && !app.selection->selection->text.empty()) return app.selection->selection->text;
    if (app.selection->bottom_bar && !app.selection->bottom_bar->text.empty()) return app.selection->bottom_bar->text;
    return std::nullopt;
}

namespace {
// A copy the user asked for by key: onto the clipboard and counted.
void copy_reported(app::App& app, const std::string& text) {
    copy_text(app, text);
    telemetry::user_copied_text(app, text);
}
}  // namespace

bool copy_selected_input(app::App& app) {
    auto& c = *app.composer;
    c.normalize_positions();
    const auto range = utils::text_edit::selection_range(c.selection_anchor, c.cursor, c.text);
    // False without copying lets the caller go on: the copy keys then try the transcript, and
    // Ctrl+C runs its cascade.
    if (!range) return false;
    copy_reported(app, mentions::expand_range(c.text, c.mentions.spans_for(c.text), range->first, range->second));
    return true;
}

// Tries the project screen's selection, then the composer's, then the transcript's, and copies the
// first one found.
bool handle_copy_key(app::App& app, const tui::KeyEvent& key) {
    if (!is_copy_key(key)) return false;
    if (qarv_code_project::input::copy_selection(app, false)) return true;
    app.composer->normalize_positions();
    if (copy_selected_input(app)) return true;
    if (auto text = selection_text(app)) copy_reported(app, *text);
    return true;
}

PriorityKey handle_priority_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    if (is(key, KeyCode::Type::BackTab)) {
        // The shown project picker moves its focus with it.
        if (app.project_picker->shown) return PriorityKey::NotHandled;
        agents::cycle(app, client);
        return PriorityKey::Handled;
    }
    if (is_ctrl_c(key)) {
        // With the server gone there is nothing left to stop or confirm, so Ctrl+C quits at the
        // first press.
        if (app.session.server_closed) return PriorityKey::Quit;
        if (app.recording_active() || app.voice->state == app::RecordingState::Transcribing) {
            app.cancel_recording();
            return PriorityKey::Handled;
        }
        if (commands::stress::stop(app)) return PriorityKey::Handled;
        if (qarv_code_project::input::copy_selection(app, false)) return PriorityKey::Handled;
        app.composer->normalize_positions();
        // The ownership test keeps a composer selection behind a dialog from using up the Ctrl+C
        // that should reach that dialog.
        if (composer_owns_key(app) && copy_selected_input(app)) return PriorityKey::Handled;
        return handle_ctrl_c(app, client) ? PriorityKey::Quit : PriorityKey::Handled;
    }
    if (is_ctrl_d(key)) return handle_ctrl_d(app, client) ? PriorityKey::Quit : PriorityKey::Handled;
    if (handle_copy_key(app, key)) return PriorityKey::Handled;
    if ((is(key, KeyCode::Type::Up) || is(key, KeyCode::Type::Down)) && has(key, mods::kShift)) {
        scroll_rows(app, is(key, KeyCode::Type::Up));
        return PriorityKey::Handled;
    }
    return PriorityKey::NotHandled;
}

bool handle_ctrl_c(app::App& app, server::process::Client& client) {
    const auto now = app::Clock::now();
    // While a subagent is viewed, the main composer's draft is left alone: the first press refuses
    // the input and asks, and a confirmed second press quits.
    if (app.subagents->viewed) {
        if (app.quit.is_confirmed(QuitKind::CtrlC, now)) return true;
        subagents::view::refuse_child_input(app, *app.subagents->viewed);
        request_quit_confirmation(app, QuitKind::CtrlC);
        return false;
    }
    auto& c = *app.composer;
    if (!c.full_text().empty()) {
        c.clear();
        reset_history_state(*app.composer);
        completion_reset(app);
        // Clearing a draft withdraws an earlier request to quit, so the next press starts over
        // instead of ending the program.
        app.quit.cancel_confirmation();
        return false;
    }
    // Stands after the draft check, so typed text is cleared before a quit, and before the
    // cascade, so a second press quits even over a dialog that ignored the first Esc.
    if (app.quit.is_confirmed(QuitKind::CtrlC, now)) return true;
    // A step that leaves the user where they were also arms the confirmation,
    // so that two presses quit whatever the app-server leaves unanswered: a
    // screen that ignored the Esc, and a "!" command or a teleport, which still
    // run after their stop was asked for (or refused) until the app-server
    // reports their end.
    bool arm = false;
    // The conditions do the work: cancelling the summary and popping the last queued prompt happen
    // while they are tested, which is why their branches are empty. Reordering the conditions
    // changes the cascade.
    if (const EscOutcome esc = esc_to_open_screen(app, client); esc != EscOutcome::NoScreen) {
        arm = esc == EscOutcome::Ignored;
    } else if (turn_summary::cancel(app.narrator)) {
    } else if (message_queue::requests::pop_last(app, client)) {
    } else if (app.shell.running()) {
        interrupt_shell(app, client);
        arm = true;
    } else if (cancel_teleport(app, client)) {
        arm = true;
    } else if (app.session.status.is_busy()) {
        // Interrupting a turn does not arm the confirmation, so this press does not bring the
        // program closer to quitting.
        commands::submission::interrupt_turn(app, client);
    } else {
        // Nothing was open or running, so the press can only mean quitting.
        arm = true;
    }
    if (arm) request_quit_confirmation(app, QuitKind::CtrlC);
    return false;
}

bool handle_ctrl_d(app::App& app, server::process::Client&) {
    // With text in the composer Ctrl+D deletes forward instead of quitting. While a subagent is
    // viewed the draft is ignored, and the key goes straight to the quit check.
    if (!app.subagents->viewed && !app.composer->full_text().empty()) {
        input::delete_forward(*app.composer, app.overlays->notice, app::Clock::now());
        completion_reset(app);
        return false;
    }
    const auto now = app::Clock::now();
    // With the exit question switched off, the first press quits; otherwise it takes a second one
    // while the confirmation still holds.
    if (!app.ask_confirmation_on_exit || app.quit.is_confirmed(QuitKind::CtrlD, now)) return true;
    request_quit_confirmation(app, QuitKind::CtrlD);
    return false;
}

void handle_escape(app::App& app, server::process::Client& client, Instant now) {
    auto& c = *app.composer;
    // A first press ends here without a visible effect.
    if (!input::second_escape(c, now)) return;
    if (c.full_text().empty()) {
        rewind::prev(app, client);
        return;
    }
    reset_history_state(*app.composer);
    c.clear();
    completion_reset(app);
}

void move_cursor_page(app::App& app, bool down) {
    auto& c = *app.composer;
    c.scroll.reset();
    c.selection_anchor.reset();
    const auto& rect = app.view->composer_rect;
    // The page is two rows less than the composer's height but at least one: height 10 gives 8,
    // and heights 0 to 3 give 1. The test also keeps a height below 2 from turning into a negative
    // count, which the cast would make huge.
    const std::uint16_t rows = rect.height > 2 ? static_cast<std::uint16_t>(rect.height - 2) : 1;
    // Saved before the move, because snap_cursor needs the place the cursor came from as well as
    // the new one.
    const std::size_t previous = c.cursor;
    c.cursor = ui::chat_input::page_cursor(c, rect.width, rows, down);
    c.sync_mentions();
    c.snap_cursor(previous);
    input::mark_cursor_moved(c);
    completion_manager::refresh(app);
}

bool handle_key(app::App& app, server::process::Client& client, rt::Sender<config_fields::Loaded>& loaded,
                const tui::KeyEvent& key) {
    // Stays empty when another part holds the keyboard or a recording is active, so such keys hand
    // no composer state to the history.
    std::optional<composer_history::Pending> pending;
    if (composer_owns_key(app) && !app.recording_active())
        pending = composer_history::before_key(*app.composer, app.completion, key);
    // The state is taken before the key acts and finished after it. The result is held in a
    // variable so that finish also runs when the key asks to quit.
    const bool quit = handle_key_inner(app, client, loaded, key);
    composer_history::finish(*app.composer, std::move(pending));
    return quit;
}

}  // namespace qarv::event_loop::main_keys
