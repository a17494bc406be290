/*
 * Feeds synthetic key events to the main screen's key handling and checks which of several
 * competing reactions wins. The fixture passes a key through the priority stage and, if that
 * leaves it, through the general stage; tests then look at the app state, the requests recorded by
 * the fake client and the texts handed to the copy sink. State is mostly set by hand before a key
 * is sent, so a test can reach a running turn or an open picker without a server. The cascade test
 * calls the priority stage alone, because there the exact outcome matters.
 */
#include "event_loop/main_keys.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/fakes.hpp"
#include "composer/completion_manager.hpp"
#include "event_loop/app.hpp"
#include "utils/history_persist.hpp"
#include "event_loop/view.hpp"
#include "commands/agents.hpp"
#include "composer/chat_input.hpp"
#include "selection/selection.hpp"
#include "subagents/subagents.hpp"
#include "event_loop/voice_state.hpp"
#include "approval/approval.hpp"
#include "qarv_code_project/qarv_code_project.hpp"

namespace qarv::event_loop::main_keys {
namespace {

using chat_input::InputMode;
using namespace std::chrono_literals;
using tui::KeyCode;
namespace mods = tui::mods;

// Modifiers are bits, so a test can join two with |, as the copy keys do. Events built through
// this helper are presses; no test here sends a release or a repeat.
tui::KeyEvent press(KeyCode code, std::uint8_t m = mods::kNone) { return {code, m, tui::KeyKind::Press}; }
tui::KeyEvent ch(char32_t c, std::uint8_t m = mods::kNone) { return press(KeyCode::ch(c), m); }
tui::KeyEvent of(KeyCode::Type t, std::uint8_t m = mods::kNone) { return press(KeyCode::of(t), m); }

// An App with a recording app-server, its composer drawn 80 columns wide, and
// a clipboard that records what was copied.
struct Keys {
    // Nothing is drawn in these tests, so the composer's width has to be put in by hand. The sink
    // captures this, which ties it to the address of this one fixture.
    Keys() {
        app().view->composer_rect = tui::Rect{0, 0, 80, 5};
        set_copy_sink([this](app::App&, const std::string& text) { copied.push_back(text); });
    }
    // The sink is installed through a free function and would outlive the fixture. Without this
    // reset, a copy in a later test would push into a destroyed vector.
    ~Keys() { set_copy_sink(nullptr); }
    // A copy would leave the sink pointing at the first object, and the copy's destructor would
    // take the sink away from it. Declaring these also suppresses the implicit moves.
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    app::App& app() { return f.app; }
    chat_input::ChatInput& c() { return f.app.composer; }
    // Runs the first stage by itself and keeps its three-way answer, which key() folds into a
    // bool.
    PriorityKey priority(const tui::KeyEvent& key) { return handle_priority_key(f.app, *f.client, key); }
    // The router's order: the priority stage, then the general stage.
    bool key(const tui::KeyEvent& k) {
        // The result is true when the app should quit. Handled stops here with false, so the
        // general stage does not see a key that was already used; NotHandled leaves the switch and
        // the general stage's own answer is returned.
        switch (priority(k)) {
            case PriorityKey::Quit:
                return true;
            case PriorityKey::Handled:
                return false;
            case PriorityKey::NotHandled:
                break;
        }
        return handle_key(f.app, *f.client, f.loaded, k);
    }
    // Each character is a separate key press through both stages, so a leading '/' would change
    // the mode instead of becoming text. The quit results are dropped.
    void type(std::u32string_view text) {
        for (char32_t x : text) key(ch(x));
    }
    // Compares the kind alone and does not look at the age of the confirmation, so an expired one
    // that is still stored would also match.
    bool armed(quit_manager::QuitKind kind) const {
        return f.app.quit.pending() && f.app.quit.pending()->kind == kind;
    }

    commands::testing::Fakes f;
    std::vector<std::string> copied;
};

TEST(Keys, CtrlCCascadeTakesTheFirstThingThatApplies) {
    using quit_manager::QuitKind;
    // setup builds the state, outcome is what the priority stage must return for one Ctrl+C, and
    // check looks at the side effects afterwards.
    struct Case {
        const char* name;
        std::function<void(Keys&)> setup;
        PriorityKey outcome;
        std::function<void(Keys&)> check;
    };
    const std::vector<Case> cases = {
        {"the app-server has closed: quit at once", [](Keys& t) { t.app().session.server_closed = true; },
         PriorityKey::Quit, [](Keys&) {}},
        {"text in the composer: cleared, a pending confirmation cancelled",
         [](Keys& t) {
             t.c().text = "abc";
             t.c().cursor = 3;
             // This would confirm the coming Ctrl+C if it were looked at first, and the press
             // would quit. Handled with nothing pending shows that the text goes first and disarms
             // it.
             t.app().quit.request_confirmation(QuitKind::CtrlC, 0);
         },
         PriorityKey::Handled,
         [](Keys& t) {
             EXPECT_EQ(t.c().text, "");
             EXPECT_FALSE(t.app().quit.pending());
         }},
        {"a mode with no text counts as text", [](Keys& t) { t.c().mode = InputMode::Shell; }, PriorityKey::Handled,
         [](Keys& t) { EXPECT_EQ(t.c().mode, InputMode::Prompt); }},
        {"confirmed: quit", [](Keys& t) { t.app().quit.request_confirmation(QuitKind::CtrlC, 0); }, PriorityKey::Quit,
         [](Keys&) {}},
        {"a shell command that started gets its interrupt",
         [](Keys& t) {
             t.app().shell.operation_id = "op-1";
             // With both the id and started set, the interrupt can be sent at once; the next row
             // leaves started false and expects a flag instead of a request.
             t.app().shell.started = true;
         },
         PriorityKey::Handled,
         [](Keys& t) {
             const auto* r = t.f.last("session/shellCommand");
             ASSERT_NE(r, nullptr);
             // The empty default turns a missing action into a plain mismatch.
             EXPECT_EQ(r->params.value("action", ""), "interrupt");
             EXPECT_TRUE(t.armed(QuitKind::CtrlC)) << "it runs until the app-server reports its end";
         }},
        {"a shell command not yet started is interrupted when it starts",
         [](Keys& t) { t.app().shell.operation_id = "op-1"; }, PriorityKey::Handled,
         [](Keys& t) {
             // The wish is stored on the shell state and no request goes out yet. The confirmation
             // is armed all the same, so a second Ctrl+C can still quit.
             EXPECT_TRUE(t.app().shell.interrupt_requested);
             EXPECT_EQ(t.f.last("session/shellCommand"), nullptr);
             EXPECT_TRUE(t.armed(QuitKind::CtrlC));
         }},
        {"a teleport that runs is cancelled",
         [](Keys& t) { t.app().teleport_operation = teleport::Operation{.operation_id = "rs-1", .session_id = "s-1"}; },
         PriorityKey::Handled,
         [](Keys& t) {
             EXPECT_TRUE(t.app().teleport_operation->cancel_requested);
             ASSERT_NE(t.f.last("qarvCode/teleport/cancel"), nullptr);
             EXPECT_TRUE(t.armed(QuitKind::CtrlC)) << "it runs until the cancel is answered";
         }},
        {"a teleport whose cancel waits for its answer: nothing sent again",
         [](Keys& t) {
             t.app().teleport_operation = teleport::Operation{.operation_id = "rs-1", .session_id = "s-1"};
             // This flag is what marks the cancel as already sent. The row differs from the one
             // before it by this line alone, and the request disappears.
             t.app().teleport_operation->cancel_requested = true;
         },
         PriorityKey::Handled,
         [](Keys& t) {
             EXPECT_EQ(t.f.last("qarvCode/teleport/cancel"), nullptr);
             EXPECT_TRUE(t.armed(QuitKind::CtrlC));
         }},
        {"the project picker's open in flight: the Esc is remembered, the confirmation armed",
         [](Keys& t) { t.app().project_picker->busy = true; }, PriorityKey::Handled,
         [](Keys& t) {
             // The picker is busy but not shown, so there is nothing to close yet and the press is
             // kept as cancel_pending.
             EXPECT_TRUE(t.app().project_picker->cancel_pending);
             EXPECT_TRUE(t.armed(QuitKind::CtrlC));
         }},
        {"the shown project picker waiting for its create",
         [](Keys& t) {
             auto& p = *t.app().project_picker;
             // busy is what separates this row from the next: with a create under way the form
             // must stay, and the press falls back to arming the quit confirmation.
             p.shown = p.busy = true;
             p.create = qarv_code_project::Create{};
         },
         PriorityKey::Handled,
         [](Keys& t) {
             EXPECT_TRUE(t.app().project_picker->create.has_value());
             EXPECT_TRUE(t.armed(QuitKind::CtrlC));
         }},
        {"the project picker's create form: the Esc closes it, nothing armed",
         [](Keys& t) {
             auto& p = *t.app().project_picker;
             p.shown = true;
             // The same form without busy. The press is used up by closing it, so no confirmation
             // is armed.
             p.create = qarv_code_project::Create{};
         },
         PriorityKey::Handled,
         [](Keys& t) {
             EXPECT_FALSE(t.app().project_picker->create.has_value());
             EXPECT_FALSE(t.app().quit.pending());
         }},
        {"the project picker's list: the Esc sends its cancel, nothing armed",
         [](Keys& t) {
             auto& p = *t.app().project_picker;
             p.shown = true;
             p.session_id = "s-1";
             p.picker_id = "P1";
         },
         PriorityKey::Handled,
         [](Keys& t) {
             EXPECT_NE(t.f.last("qarvCode/projects/cancel"), nullptr);
             EXPECT_FALSE(t.app().quit.pending());
         }},
        {"an approval whose answer is in flight",
         [](Keys& t) {
             t.app().approval->visible = true;
             t.app().approval->answering = true;
         },
         PriorityKey::Handled, [](Keys& t) { EXPECT_TRUE(t.armed(QuitKind::CtrlC)); }},
        {"a running turn is interrupted",
         [](Keys& t) {
             t.app().set_status(app::Status::busy(app::Clock::now()));
             // A turn counts as running here with a busy status and a turn id. No answer is given
             // to the interrupt, so the check shows that the status leaves busy as soon as the
             // request is sent.
             t.app().session.current_turn_id = "turn-1";
         },
         PriorityKey::Handled,
         [](Keys& t) {
             EXPECT_FALSE(t.app().session.status.is_busy());
             const auto* r = t.f.last("turn/interrupt");
             ASSERT_NE(r, nullptr);
             EXPECT_FALSE(t.app().quit.pending());
         }},
        {"nothing else: the quit confirmation is armed", [](Keys&) {}, PriorityKey::Handled,
         [](Keys& t) { EXPECT_TRUE(t.armed(QuitKind::CtrlC)); }},
        {"viewing a subagent: a read-only note, then the confirmation",
         [](Keys& t) {
             // Creates the child's transcript first, because the check dereferences
             // child("child-1") and the note has to land there.
             t.app().subagents->transcripts.prepare("child-1");
             t.app().subagents->viewed = "child-1";
             t.c().text = "typed";  // the note comes first, the composer is left alone
         },
         PriorityKey::Handled,
         [](Keys& t) {
             const auto& entries = t.app().subagents->transcripts.child("child-1")->transcript.entries();
             // Exactly one entry: the note is written once, and the typed text is neither cleared
             // nor sent.
             ASSERT_EQ(entries.size(), 1u);
             const auto raw = entries.front().raw().json();
             EXPECT_EQ(raw["role"], "subagent_error");
             EXPECT_NE(raw.dump().find("You can't interact with a subagent directly."), std::string::npos);
             EXPECT_EQ(t.c().text, "typed");
             EXPECT_TRUE(t.armed(QuitKind::CtrlC));
         }},
    };
    // A failed ASSERT inside a check returns from that lambda only, so the remaining rows still
    // run.
    for (const auto& row : cases) {
        // A new fixture for each row, so no state leaks from one row to the next and their order
        // in the table has no effect.
        Keys t;
        row.setup(t);
        EXPECT_EQ(t.priority(ch(U'c', mods::kControl)), row.outcome) << row.name;
        row.check(t);
    }
}

// Walks the cascade through both stages: "abc" becomes "", then the confirmation is armed, then it
// is confirmed. The clearing press does not arm anything, or the second press would already quit.
// The presses follow each other directly, well inside the confirmation window.
TEST(Keys, CtrlCThreeTimesClearsThenArmsThenQuits) {
    Keys t;
    t.type(U"abc");
    EXPECT_FALSE(t.key(ch(U'c', mods::kControl)));
    EXPECT_EQ(t.c().text, "");
    EXPECT_FALSE(t.key(ch(U'c', mods::kControl)));
    EXPECT_TRUE(t.armed(quit_manager::QuitKind::CtrlC));
    EXPECT_TRUE(t.key(ch(U'c', mods::kControl)));
}

TEST(Keys, CtrlDDeletesForwardOrQuits) {
    struct Case {
        const char* name;
        std::string text;
        InputMode mode;
        bool ask;
        // The length of this list sets how many times Ctrl+D is pressed; {false, true} means the
        // second press quits.
        std::vector<bool> quits;  // one press each
        std::string after;
    };
    const Case cases[] = {
        {"empty, no confirmation asked: quit at once", "", InputMode::Prompt, false, {true}, ""},
        {"empty, confirmation asked: the second press quits", "", InputMode::Prompt, true, {false, true}, ""},
        {"text: deletes the character after the cursor", "abc", InputMode::Prompt, true, {false}, "ac"},
        {"shell mode with no text: deletes nothing and stays", "", InputMode::Shell, false, {false, false}, ""},
    };
    for (const auto& row : cases) {
        Keys t;
        t.app().ask_confirmation_on_exit = row.ask;
        t.c().text = row.text;
        // Between 'a' and 'b', so a forward delete turns "abc" into "ac", while a backward one
        // would give "bc".
        t.c().cursor = row.text.empty() ? 0 : 1;
        // The shell row has no text and asks for no confirmation, just like the first row, yet
        // must not quit: an empty composer is not enough, the mode counts too.
        t.c().mode = row.mode;
        for (bool q : row.quits) EXPECT_EQ(t.key(ch(U'd', mods::kControl)), q) << row.name;
        EXPECT_EQ(t.c().text, row.after) << row.name;
        EXPECT_EQ(t.c().mode, row.mode) << row.name;
        // The rows without text made no edit, so they have nothing to undo.
        if (!row.text.empty()) {
            t.key(ch(U'z', mods::kSuper));  // one undo step brings the character back
            EXPECT_EQ(t.c().text, row.text) << row.name;
        }
    }
}

TEST(Keys, CopyKeysCopyTheComposerThenTheTranscriptThenTheBar) {
    Keys t;
    // The shifted letter is tried in both cases, since a key event may carry 'c' or 'C' together
    // with the shift bit.
    const tui::KeyEvent copy_keys[] = {ch(U'c', mods::kControl | mods::kShift), ch(U'C', mods::kControl | mods::kShift),
                                       ch(U'c', mods::kSuper), ch(U'y', mods::kControl)};
    for (const auto& k : copy_keys) EXPECT_EQ(t.priority(k), PriorityKey::Handled);
    EXPECT_TRUE(t.copied.empty());  // copy keys with nothing selected are still taken

    // A composer selection over a collapsed paste copies the pasted text.
    t.c().text = "see [Pasted 3 characters] ok";
    // The placeholder starts after "see " at offset 4 and is 21 bytes long, so the half-open range
    // is 4 to 25. The mention ties that range to the real text "xyz".
    ASSERT_TRUE(t.c().add_mention(4, 25, std::make_shared<const std::string>("xyz")));
    // Anchor 0 and the cursor at the end select everything, so the copy reads "see " + "xyz" + "
    // ok".
    t.c().selection_anchor = 0;
    t.c().cursor = t.c().text.size();
    EXPECT_EQ(t.priority(ch(U'c', mods::kControl | mods::kShift)), PriorityKey::Handled);
    // Ctrl+C with a selection in the composer copies instead of clearing.
    EXPECT_EQ(t.priority(ch(U'c', mods::kControl)), PriorityKey::Handled);
    // Copying expands the placeholder in the copied text only; the composer keeps it collapsed.
    EXPECT_EQ(t.c().text, "see [Pasted 3 characters] ok");

    // The composer's selection has to go first, as it would win over both others. The bar is then
    // copied while it is alone, and the last copy, with both present, takes the transcript.
    t.c().selection_anchor.reset();
    t.app().selection->bottom_bar.emplace();
    t.app().selection->bottom_bar->text = "bar text";
    t.priority(ch(U'y', mods::kControl));
    t.app().selection->selection.emplace();
    t.app().selection->selection->text = "transcript text";
    t.priority(ch(U'y', mods::kControl));
    EXPECT_EQ(t.copied, (std::vector<std::string>{"see xyz ok", "see xyz ok", "bar text", "transcript text"}));
}

// The time is passed in, so the edge of the window is tested exactly and without sleeping.
TEST(Keys, DoubleEscapeWithinTwoHundredMilliseconds) {
    Keys t;
    const auto t0 = app::Clock::now();
    t.c().text = "draft";
    handle_escape(t.app(), *t.f.client, t0);
    // The window excludes its end: 200 ms is too long. This press becomes the new starting point,
    // so the next one at 399 ms is measured from 200 ms and not from t0.
    handle_escape(t.app(), *t.f.client, t0 + 200ms);  // too late: only recorded
    EXPECT_EQ(t.c().text, "draft");
    handle_escape(t.app(), *t.f.client, t0 + 399ms);  // 199 ms after the recorded one
    EXPECT_EQ(t.c().text, "");
    // The recorded press is used up by the double Escape, so a third press would start a new pair
    // instead of clearing again.
    EXPECT_FALSE(t.c().last_escape);
}

TEST(Keys, EscapeStopsWhatRunsBeforeClearing) {
    Keys t;
    t.type(U"abc");
    // Set after typing, so that text and a running turn compete for the same Escape.
    t.app().set_status(app::Status::busy(app::Clock::now()));
    t.app().session.current_turn_id = "turn-1";
    // The interrupt takes this press, but its time is recorded too, which is why the next one
    // counts as the second of a pair.
    t.key(of(KeyCode::Type::Esc));
    EXPECT_NE(t.f.last("turn/interrupt"), nullptr);
    EXPECT_EQ(t.c().text, "abc");
    t.key(of(KeyCode::Type::Esc));  // within 200 ms of the interrupt: a double Escape
    EXPECT_EQ(t.c().text, "");

    // The composer is empty by now, and a single Escape leaves the viewed subagent.
    t.app().subagents->viewed = "child-1";
    t.key(of(KeyCode::Type::Esc));
    EXPECT_FALSE(t.app().subagents->viewed);
}

TEST(Keys, EnterSubmitsTheComposerAndEmptiesIt) {
    Keys t;
    t.type(U"hello");
    EXPECT_FALSE(t.key(of(KeyCode::Type::Enter)));
    EXPECT_EQ(t.c().text, "");
    const auto* prepare = t.f.last("workspace/prompt/prepare");
    ASSERT_NE(prepare, nullptr);
    // Looks in the raw line that was sent, so the test does not depend on where the prompt sits in
    // the parameters. The composer is already empty although no answer has come.
    EXPECT_NE(prepare->line.find("hello"), std::string::npos);
}

// Enter on a command picked in the popup takes it and runs it: the popup
// must not swallow the key that runs the command.
TEST(Keys, EnterTakesTheHighlightedCommandAndRunsIt) {
    Keys t;
    // Switches to command mode and adds no text, so "hel" alone is what the popup matches.
    t.key(ch(U'/'));
    t.type(U"hel");
    // Without an entry to pick, Enter would test something other than the popup, so the test stops
    // here.
    ASSERT_FALSE(t.app().completion.entries.empty());
    // A longer transcript stands as proof that the command ran, whatever it prints.
    const auto before = t.app().view->transcript.size();
    EXPECT_FALSE(t.key(of(KeyCode::Type::Enter)));
    EXPECT_EQ(t.c().text, "");
    EXPECT_GT(t.app().view->transcript.size(), before);
}

TEST(Keys, EnterWaitsWhileAnAgentSwitchIsInFlight) {
    Keys t;
    t.type(U"hello");
    // Enter must keep the text and send nothing during the switch, so the prompt is not lost and
    // can be sent by a later press.
    t.app().agents->switching = true;
    t.key(of(KeyCode::Type::Enter));
    EXPECT_EQ(t.c().text, "hello");
    EXPECT_EQ(t.f.last("workspace/prompt/prepare"), nullptr);
}

TEST(Keys, ModeKeysEditingAndUndo) {
    Keys t;
    // On an empty prompt the slash selects the mode and is not inserted.
    t.key(ch(U'/'));
    EXPECT_EQ(t.c().mode, InputMode::Command);
    EXPECT_EQ(t.c().text, "");
    // There is no character to delete, so Backspace leaves the mode instead.
    t.key(of(KeyCode::Type::Backspace));
    EXPECT_EQ(t.c().mode, InputMode::Prompt);
    t.type(U"a/b");  // after text '/' is a character
    EXPECT_EQ(t.c().text, "a/b");
    EXPECT_EQ(t.c().mode, InputMode::Prompt);
    // One undo removes all of "a/b": characters typed in a row form a single step. The redo below
    // brings them back together.
    t.key(ch(U'z', mods::kSuper));
    EXPECT_EQ(t.c().text, "");
    t.key(ch(U'y', mods::kSuper));
    EXPECT_EQ(t.c().text, "a/b");
    t.key(ch(U'x', mods::kControl));  // cut the line, onto the clipboard
    EXPECT_EQ(t.c().text, "");
    EXPECT_EQ(t.copied, std::vector<std::string>{"a/b"});
}

TEST(Keys, UpRecallsHistoryAndShiftUpScrollsTheTranscript) {
    Keys t;
    // The history holds one known prompt, so the first Up has a definite result.
    t.c().prompt_history.emplace(std::make_shared<utils::history_persist::Persister>(std::nullopt),
                               std::vector<std::string>{"older prompt"});
    t.key(of(KeyCode::Type::Up));
    EXPECT_EQ(t.c().text, "older prompt");
    t.key(of(KeyCode::Type::Up, mods::kShift));
    // One Shift+Up moves the target by 5. The first Shift+Down brings it back to 0, and the second
    // shows that it stops there and does not go negative.
    EXPECT_EQ(t.app().view->scroll_target, 5);
    t.key(of(KeyCode::Type::Down, mods::kShift));
    t.key(of(KeyCode::Type::Down, mods::kShift));
    EXPECT_EQ(t.app().view->scroll_target, 0);
}

TEST(Keys, PageKeysWithModifiersAndKeysWhileTranscribing) {
    Keys t;
    t.c().text = "line one\nline two";
    t.c().cursor = 0;
    // With Shift the page key must not move the composer's cursor; the plain key below does.
    t.key(of(KeyCode::Type::PageDown, mods::kShift));
    EXPECT_EQ(t.c().cursor, 0u);
    t.key(of(KeyCode::Type::PageDown));
    // "line two" starts at offset 9, after eight characters and the line break.
    EXPECT_EQ(t.c().cursor, t.c().text.find("line two"));  // the same column, a page down

    // While a recording is transcribed, a typed character is swallowed and does not reach the
    // text.
    t.app().voice->state = app::RecordingState::Transcribing;
    t.key(ch(U'q'));
    EXPECT_EQ(t.c().text, "line one\nline two");
}

}  // namespace
}  // namespace qarv::event_loop::main_keys
