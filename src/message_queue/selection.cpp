/*
 * Moves a selection through the queued prompts and lends the composer to the one being edited.
 * enter saves the composer's text and snapshot, the select functions move selected_id, and exit
 * puts the saved composer back. edit_selected loads the selected item and end_edit drops that edit
 * to go on selecting. When the item leaves the queue during the edit, two presses of Enter pass
 * through confirm_consumed_edit and then finish_consumed_edit. The state they share lives in
 * app.queue.
 */
#include "message_queue/selection.hpp"

#include <algorithm>
#include <utility>

#include "composer/completion_manager.hpp"
#include "composer/composer_paths.hpp"
#include "composer/edit_history.hpp"
#include "composer/long_paste.hpp"
#include "event_loop/app.hpp"
#include "message_queue/notice.hpp"
#include "message_queue/requests.hpp"
#include "message_queue/steering.hpp"
#include "composer/chat_input.hpp"
#include "message_queue/events.hpp"
#include "server/process.hpp"

namespace qarv::message_queue::selection {

namespace {

void reset_completion(app::App& app) {
    app.completion = {};
    completion_manager::refresh(app);
}

}  // namespace

bool is_available(const app::App& app) {
    const auto kind = app.session.status.kind();
    return (kind == app::Status::Kind::Busy || kind == app::Status::Kind::Starting) && !app.queue->is_empty() &&
           !steering::mutation_in_flight(app) && !app.queue->selected_id;
}

bool enter(app::App& app) {
    if (!is_available(app)) return false;
    auto& q = *app.queue;
    // Both forms are taken before edit_selected can overwrite the composer: exit compares with the
    // text and restores from the snapshot.
    q.saved_text = app.composer->submitted_text();
    q.saved_snapshot = edit_history::Snapshot::capture(app.composer);
    q.editing = false;
    q.consumed_edit.reset();
    q.selected_id = q.items.back().id;
    notice::show(app, kSelectionHint, 3);
    return true;
}

void handle_selection_key(app::App& app, server::process::Client& client, const tui::KeyEvent& key) {
    // The key is dropped, Esc included, so the selection cannot change while a replacement or
    // steer is under way.
    if (steering::mutation_in_flight(app)) return;
    using T = tui::KeyCode::Type;
    switch (key.code.type) {
        case T::Backspace:
        case T::Delete: requests::remove_selected(app, client); break;
        case T::Enter: edit_selected(app); break;
        case T::Up: select_older(app); break;
        case T::Down: select_newer(app); break;
        case T::Esc: exit(app); break;
        default: break;
    }
}

void select(app::App& app, std::size_t index) { app.queue->selected_id = app.queue->items.at(index).id; }

void select_older(app::App& app) {
    auto at = app.queue->selected_position();
    if (at && *at > 0) select(app, *at - 1);
}

void select_newer(app::App& app) {
    auto at = app.queue->selected_position();
    if (!at) return;
    // With 3 items, Down goes from index 1 to 2, and from 2 it leaves selection and returns to the
    // composer.
    if (*at + 1 < app.queue->len())
        select(app, *at + 1);
    else
        exit(app);
}

void edit_selected(app::App& app) {
    auto at = app.queue->selected_position();
    if (!at) return;
    const QueueItem& item = app.queue->items[*at];
    if (app.queue->replacement_in_flight(item.group)) {
        notice::show(app, kSavingHint, 3);
        return;
    }
    app.queue->editing = true;
    app.queue->consumed_edit.reset();
    long_paste::load_collapsed(*app.composer, item.raw_edit_text());
    composer_paths::rewrite_image_paths(*app.composer);
    notice::pin(app, kEditHint);
}

void exit(app::App& app) {
    auto& q = *app.queue;
    q.selected_id.reset();
    q.editing = false;
    q.consumed_edit.reset();
    std::string saved = std::exchange(q.saved_text, {});
    auto snapshot = std::exchange(q.saved_snapshot, std::nullopt);
    auto& c = *app.composer;
    // A composer whose text is unchanged is not reloaded, but its cursor, anchor and scroll are
    // still reset below.
    if (c.submitted_text() != saved) {
        if (snapshot)
            snapshot->restore(c);
        else
            long_paste::load_collapsed(*app.composer, saved);
    }
    c.cursor = 0;
    c.selection_anchor.reset();
    c.scroll.reset();
}

void end_edit(app::App& app) {
    auto& q = *app.queue;
    if (auto consumed = std::exchange(q.consumed_edit, std::nullopt)) {
        if (q.is_empty()) {
            q.editing = false;
            exit(app);
            notice::clear(app);
            return;
        }
        // The selection lands on the item that took the consumed one's place: index 2 of 3
        // consumed leaves 2 items, so min(2, 1) selects index 1.
        select(app, std::min(consumed->index, q.len() - 1));
    }
    q.editing = false;
    app.composer->clear();
    reset_completion(app);
    notice::show(app, kSelectionHint, 3);
}

bool confirm_consumed_edit(app::App& app) {
    auto& consumed = app.queue->consumed_edit;
    if (!consumed || consumed->kind != ConsumedEdit::Kind::Unconfirmed) return false;
    // The change to Warned is what lets the next Enter through finish_consumed_edit.
    consumed->kind = ConsumedEdit::Kind::Warned;
    notice::show_warning(app, kProcessedWarning, 8);
    return true;
}

bool finish_consumed_edit(app::App& app) {
    const auto& consumed = app.queue->consumed_edit;
    if (!consumed || consumed->kind != ConsumedEdit::Kind::Warned) return false;
    app.queue->editing = false;
    notice::clear(app);
    // exit puts the saved text over the edited one, so a caller that wants to queue the edited
    // text must read it before this call.
    exit(app);
    reset_completion(app);
    return true;
}

}  // namespace qarv::message_queue::selection
