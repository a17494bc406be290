/*
 * Drives the queue's selection mode through key presses, editing and saving, using a fixture that
 * holds the app and records its requests. Entering selection picks the newest prompt and puts the
 * composer's draft aside; editing loads the picked prompt into the composer, and leaving selection
 * brings the draft back. The calls build on one another: enter, then optionally select, then
 * edit_selected, then save_edit or end_edit. Their shared state sits in the app's queue, the
 * composer and the overlay notice, which is where the checks look.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "message_queue/edit.hpp"
#include "message_queue/selection.hpp"
#include "composer/chat_input.hpp"
#include "event_loop/overlays.hpp"
#include "message_queue/events.hpp"
#include "event_loop/view.hpp"

namespace qarv::message_queue {
namespace {

using testing::Json;
using testing::Queue;
using tui::KeyCode;

tui::KeyEvent key(KeyCode::Type type) { return tui::KeyEvent{KeyCode{type, 0}}; }
tui::KeyEvent ch(char32_t c) { return tui::KeyEvent{KeyCode{KeyCode::Type::Char, c}}; }

// Three prompts waiting behind a running turn, the first one on the server.
void three_queued(Queue& f) {
    // The turn has to be running first, so that the submitted prompts wait behind it. Each
    // enqueued() call gives the latest prompt its server id before the next submit.
    f.busy();
    f.submit("one");
    f.enqueued("q-1");
    f.app.queue->interrupt_on_start = std::chrono::steady_clock::now();  // keep them apart
    f.submit("two");
    f.enqueued("q-2");
    f.submit("three");
    f.enqueued("q-3");
    // Cleared again so that the marker, needed here just to stop the later prompts from joining
    // the first group, does not influence the test that follows.
    f.app.queue->interrupt_on_start.reset();
    // Typed last, so an unsent draft is in the composer when selection starts; later checks expect
    // exactly this text back.
    f.type("draft");
}

TEST(QueueSelection, EnterOnlyWhenAvailable) {
    struct Case {
        const char* name;
        void (*set_up)(Queue&);
        bool enters;
    };
    // The first row changes nothing and proves that the shared setup can be entered. Each other
    // row spoils one thing, so a refusal can be put down to that change.
    const Case cases[] = {
        {"queued behind a turn", [](Queue&) {}, true},
        {"idle", [](Queue& f) { f.app.set_status(app::Status::idle()); }, false},
        {"halted", [](Queue& f) { f.app.set_status(app::Status::halted()); }, false},
        {"empty", [](Queue& f) { f.app.queue->items.clear(); }, false},
        {"steer in flight", [](Queue& f) { f.app.queue->steering = "q-1"; }, false},
        {"replacement in flight", [](Queue& f) { f.app.queue->items[0].replacing = true; }, false},
    };
    for (const auto& c : cases) {
        Queue f;
        three_queued(f);
        c.set_up(f);
        EXPECT_EQ(selection::enter(f.app), c.enters) << c.name;
        if (c.enters) {
            EXPECT_EQ(f.app.queue->selected_id, f.item(2).id) << "the newest";
            EXPECT_EQ(f.app.overlays->notice.text, std::string(selection::kSelectionHint));
        }
    }
}

TEST(QueueSelection, StateTable) {
    Queue f;
    three_queued(f);
    ASSERT_TRUE(selection::enter(f.app));
    auto& q = *f.app.queue;
    selection::handle_selection_key(f.app, *f.client, ch(U'x'));
    EXPECT_EQ(q.selected_id, f.item(2).id) << "other keys do nothing";
    // Selection starts at index 2, so the presses give 1, 0 and 0: the third must neither wrap
    // around nor leave.
    selection::handle_selection_key(f.app, *f.client, key(KeyCode::Type::Up));
    selection::handle_selection_key(f.app, *f.client, key(KeyCode::Type::Up));
    selection::handle_selection_key(f.app, *f.client, key(KeyCode::Type::Up));
    EXPECT_EQ(q.selected_id, f.item(0).id) << "Up stops at the oldest";
    // From index 0 the presses give 1, 2 and then out. The ends differ: Up holds at the oldest,
    // while Down past the newest closes selection and restores the draft.
    selection::handle_selection_key(f.app, *f.client, key(KeyCode::Type::Down));
    selection::handle_selection_key(f.app, *f.client, key(KeyCode::Type::Down));
    selection::handle_selection_key(f.app, *f.client, key(KeyCode::Type::Down));
    EXPECT_FALSE(q.selected_id) << "Down at the newest leaves";
    EXPECT_EQ(f.app.composer->submitted_text(), "draft");

    ASSERT_TRUE(selection::enter(f.app));
    selection::handle_selection_key(f.app, *f.client, key(KeyCode::Type::Enter));
    EXPECT_TRUE(q.editing);
    EXPECT_EQ(f.app.composer->submitted_text(), "three");
    EXPECT_EQ(f.app.overlays->notice.text, std::string(selection::kEditHint));
    EXPECT_FALSE(f.app.overlays->notice.expires_at) << "pinned";
    // Ending an edit goes back one level: the item stays selected and the composer is empty. The
    // draft returns with the Esc below, which closes selection itself.
    selection::end_edit(f.app);
    EXPECT_FALSE(q.editing);
    EXPECT_TRUE(q.selected_id);
    EXPECT_EQ(f.app.composer->submitted_text(), "");
    selection::handle_selection_key(f.app, *f.client, key(KeyCode::Type::Esc));
    EXPECT_FALSE(q.selected_id);
    EXPECT_EQ(f.app.composer->submitted_text(), "draft") << "the saved composer comes back";

    ASSERT_TRUE(selection::enter(f.app));
    // Copied before the delete, because the item is gone afterwards. Removing index 2 of three
    // moves the selection to index 1, the new last one.
    const std::string newest = f.item(2).id;
    selection::handle_selection_key(f.app, *f.client, key(KeyCode::Type::Backspace));
    EXPECT_FALSE(q.position(newest));
    EXPECT_EQ(q.selected_id, f.item(1).id);
}

TEST(QueueSelection, EnterOnAGroupBeingReplacedShowsSaving) {
    Queue f;
    three_queued(f);
    ASSERT_TRUE(selection::enter(f.app));
    // Set after entering, since enter refuses while a replacement is in flight. This is the case
    // of a replacement that begins once selection is already open.
    f.app.queue->items[2].replacing = true;
    selection::edit_selected(f.app);
    EXPECT_FALSE(f.app.queue->editing);
    EXPECT_EQ(f.app.overlays->notice.text, std::string(selection::kSavingHint));
}

TEST(QueueSelection, SavingAnEditRewritesThePrompt) {
    {
        Queue f;  // never sent, no server id: only the transcript prompt changes
        three_queued(f);
        // Pushed straight into the queue, so no request was made for it. The transcript prompt
        // needs the same id, because the saved text is looked up under that id below.
        QueueItem waiting;
        waiting.id = waiting.group = "rs-waiting";
        waiting.text = "four";
        f.app.queue->items.push_back(waiting);
        transcript::local::add_prompt(f.app.view->transcript, "rs-waiting", "four", {}, true);
        ASSERT_TRUE(selection::enter(f.app));
        selection::edit_selected(f.app);
        // Counted just before the save, so the requests made by the setup do not blur the
        // comparison.
        const auto before = f.sent().size();
        edit::save_edit(f.app, *f.client, "four, better");
        EXPECT_EQ(f.item(3).text, "four, better");
        EXPECT_EQ(f.sent().size(), before) << "no request";
        const Json raw =
            f.app.view->transcript.with_entry_raw("rs-waiting", [](const Json* r) { return r ? *r : Json(); });
        EXPECT_EQ(raw["content"][0]["text"], "four, better");
        EXPECT_FALSE(f.app.queue->selected_id);
        EXPECT_EQ(f.app.composer->submitted_text(), "draft");
    }
    {
        Queue f;  // on the server: the group is replaced
        three_queued(f);
        ASSERT_TRUE(selection::enter(f.app));
        // Entering picked the newest prompt; index 0 is the one known to the server as "q-1".
        selection::select(f.app, 0);
        selection::edit_selected(f.app);
        edit::save_edit(f.app, *f.client, "one, better");
        f.prepared();
        ASSERT_EQ(f.count("session/turn/queue/replace"), 1u);
        EXPECT_EQ(f.of("session/turn/queue/replace")[0].params["entries"][0]["content"][0]["text"], "one, better");
    }
}

TEST(QueueSelection, EditedItemLeavesTheQueue) {
    {
        Queue f;  // Enter warns, the second Enter queues it as new
        three_queued(f);
        ASSERT_TRUE(selection::enter(f.app));
        selection::select(f.app, 0);
        selection::edit_selected(f.app);
        // The server starts the very prompt being edited. The edit stays open with consumed_edit
        // set, so the user's text is not lost with the item.
        turn_started(f.app, *f.client, "q-1");
        ASSERT_TRUE(f.app.queue->consumed_edit);
        // True means Enter is held back and the warning is shown. The second call returns false,
        // which lets the text go on as a new prompt, and finish_consumed_edit then closes
        // selection.
        EXPECT_TRUE(selection::confirm_consumed_edit(f.app));
        EXPECT_EQ(f.app.overlays->notice.text, std::string(selection::kProcessedWarning));
        EXPECT_EQ(f.app.overlays->notice.severity, 1);
        EXPECT_FALSE(selection::confirm_consumed_edit(f.app));
        EXPECT_TRUE(selection::finish_consumed_edit(f.app));
        EXPECT_FALSE(f.app.queue->selected_id);
        EXPECT_EQ(f.app.composer->submitted_text(), "draft");
    }
    {
        Queue f;  // Esc after it left an otherwise empty queue ends selection
        f.busy();
        f.submit("one");
        f.enqueued("q-1");
        f.type("draft");
        ASSERT_TRUE(selection::enter(f.app));
        selection::edit_selected(f.app);
        turn_started(f.app, *f.client, "q-1");
        // No item is left to fall back to, so unlike an ordinary end of an edit this one closes
        // selection, clears the notice and restores the draft at once.
        selection::end_edit(f.app);
        EXPECT_FALSE(f.app.queue->selected_id);
        EXPECT_FALSE(f.app.queue->editing);
        EXPECT_FALSE(f.app.overlays->notice.text);
        EXPECT_EQ(f.app.composer->submitted_text(), "draft");
    }
}

}  // namespace
}  // namespace qarv::message_queue
