/*
 * Turns the child sessions in `app.subagents` into panel rows and applies keyboard and mouse input
 * to them. Child updates enter through refresh, or through refresh_later and a later settle, and
 * end in update_sessions, which rebuilds the rows and finds the cursor's place again. Enter and a
 * mouse release go through select to one of the two show functions, which change `viewed` first
 * and then call update_sessions, since rows and cursor depend on it. The mouse functions work on
 * the rectangles in `hits`, so a hit's row can lie past the current rows.
 */
#include "subagents/list.hpp"

#include <algorithm>
#include <iterator>
#include <utility>

#include "event_loop/app.hpp"
#include "subagents/display.hpp"
#include "subagents/view.hpp"
#include "subagents/subagents.hpp"

namespace qarv::subagents::list {

namespace {

using tui::KeyCode;

constexpr std::size_t kPanelPageRows = 6;

std::size_t panel_row_index(const std::vector<PublicChildSession>& rows, const RowKey& key) {
    if (key.is_main()) return 0;
    const auto it = std::find_if(rows.begin(), rows.end(), [&](const auto& r) { return r.id == *key.child; });
    return it == rows.end() ? 0 : 1 + static_cast<std::size_t>(it - rows.begin());
}

bool panel_lists(const std::vector<PublicChildSession>& rows, const RowKey& key) {
    return key.is_main() ||
           std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.id == *key.child; });
}

// Compares ids and their order only, so a child whose status changed does not make a different
// list and the wheel scroll survives.
bool panel_same_ids(const std::vector<PublicChildSession>& a, const std::vector<PublicChildSession>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const auto& x, const auto& y) { return x.id == y.id; });
}

// The child id of a row for `select`: none for the main row and past the rows.
std::optional<std::string> panel_target_of(const ListState& list, std::size_t row) {
    if (row == 0 || row > list.rows.size()) return std::nullopt;
    return list.rows[row - 1].id;
}

const RowHit* panel_hit_at(const ListState& list, std::uint16_t column, std::uint16_t row) {
    const auto it = std::find_if(list.hits.begin(), list.hits.end(), [&](const RowHit& h) { return h.contains(column, row); });
    return it == list.hits.end() ? nullptr : &*it;
}

}  // namespace

std::optional<RowKey> ListState::key_of(std::size_t index) const {
    if (index == 0) return RowKey::main();
    if (index > rows.size()) return std::nullopt;
    return RowKey::of(rows[index - 1].id);
}

std::size_t ListState::index_of(const RowKey& key) const { return panel_row_index(rows, key); }

// Keeps children that are done listed beside the ones still working. Example: with `batch` {a}, a
// active and b seen for the first time but not active, b joins the batch and both are listed. Once
// a is done too, the batch is cleared, unless it holds the viewed child, and only idle or viewed
// children remain.
std::vector<PublicChildSession> active_batch(std::set<std::string>& known, std::set<std::string>& batch,
                                             const std::vector<PublicChildSession>& children,
                                             const std::optional<std::string>& viewed) {
    std::set<std::string> current;
    for (const auto& c : children) current.insert(c.id);
    std::set<std::string> added;
    // Needs both sets sorted, which std::set gives, and must run before `known` takes over the
    // current ids, or no child would ever be new.
    std::set_difference(current.begin(), current.end(), known.begin(), known.end(), std::inserter(added, added.end()));
    known = current;
    std::erase_if(batch, [&](const std::string& id) { return !current.contains(id); });
    std::set<std::string> active;
    for (const auto& c : children)
        if (display::is_active(c.status)) active.insert(c.id);
    if (!active.empty()) {
        batch.insert(active.begin(), active.end());
        batch.insert(added.begin(), added.end());
    } else if (!(viewed && batch.contains(*viewed))) {
        batch.clear();
    }
    std::vector<PublicChildSession> listed;
    for (const auto& c : children) {
        if (batch.contains(c.id) || c.status == server::proto_children::SessionStatus::idle || c.id == viewed)
            listed.push_back(c);
    }
    return listed;
}

void refresh(app::App& app) {
    auto& s = *app.subagents;
    // A viewed child is left when the list is switched off or its record is gone. show_main_chat
    // calls update_sessions itself, so both branches clear the owed refresh.
    const bool leave = s.viewed && (!s.show_list || s.viewed_child() == nullptr);
    if (leave) {
        show_main_chat(app, true);
    } else {
        update_sessions(app);
    }
}

void refresh_later(app::App& app) { app.subagents->rows_stale = true; }

void settle(app::App& app) {
    if (app.subagents->rows_stale) refresh(app);
}

void update_sessions(app::App& app) {
    auto& s = *app.subagents;
    s.rows_stale = false;
    auto& l = s.list;
    // This and the cursor's key must be read first: list_rows overwrites `last_viewed`, and key_of
    // needs the old rows to tell which child the cursor was on.
    const std::optional<std::string> viewed_before = l.last_viewed;
    const std::optional<RowKey> kept = l.key_of(l.cursor);
    std::vector<PublicChildSession> rows = s.list_rows();
    if (rows.empty()) {
        l.cursor = 0;
        l.hover.reset();
        l.scroll.reset();
        l.rows.clear();
        if (l.focused) focus_input(app);
        return;
    }
    if (l.hover && !panel_lists(rows, *l.hover)) l.hover.reset();
    RowKey target = l.last_viewed ? RowKey::of(*l.last_viewed) : RowKey::main();
    // The cursor follows its child, not its row number: if it is on b in row 2 and a new child is
    // listed ahead of b, it moves to row 3. When the viewed child has changed, or the cursor's
    // child is no longer listed, it goes to the viewed row.
    if (l.last_viewed == viewed_before && kept && panel_lists(rows, *kept)) target = *kept;
    const std::size_t cursor = panel_row_index(rows, target);
    if (cursor != l.cursor || !panel_same_ids(rows, l.rows)) l.scroll.reset();
    l.cursor = cursor;
    l.rows = std::move(rows);
}

bool focus_first(app::App& app) {
    auto& l = app.subagents->list;
    if (l.rows.empty()) return false;
    l.hover.reset();
    l.cursor = 0;
    l.focused = true;
    app.set_app_focus(false);
    return true;
}

void focus_input(app::App& app) {
    app.subagents->list.focused = false;
    app.set_app_focus(true);
}

bool handle_list_key(app::App& app, const tui::KeyEvent& key) {
    auto& l = app.subagents->list;
    const std::size_t last = l.rows.size();
    // `last` is a row index, since row 0 is the main one. With 10 children a page is min(10, 6) +
    // 1 = 7 rows, with 3 children it is 4.
    const std::size_t page = std::min(last, kPanelPageRows) + 1;
    const bool plain_char = key.code.type == KeyCode::Type::Char && key.modifiers == tui::mods::kNone;
    const bool up = key.code.type == KeyCode::Type::Up || (plain_char && key.code.value == U'k');
    const bool down = key.code.type == KeyCode::Type::Down || (plain_char && key.code.value == U'j');
    const auto move = [&](std::size_t cursor) {
        l.hover.reset();
        l.scroll.reset();
        l.cursor = cursor;
    };
    if (up) {
        if (l.cursor == 0) {
            move(0);
            // On the top row Up hands the focus to the composer only while the main conversation
            // is shown; with a child viewed the key is used up and the panel keeps the focus.
            if (!l.last_viewed) focus_input(app);
        } else {
            move(l.cursor - 1);
        }
        return true;
    }
    if (down) {
        move(std::min(l.cursor + 1, last));
        return true;
    }
    switch (key.code.type) {
        case KeyCode::Type::Home:
            move(0);
            return true;
        case KeyCode::Type::End:
            move(last);
            return true;
        case KeyCode::Type::PageUp:
            move(l.cursor > page ? l.cursor - page : 0);
            return true;
        case KeyCode::Type::PageDown:
            move(std::min(l.cursor + page, last));
            return true;
        case KeyCode::Type::Enter:
            select(app, panel_target_of(l, l.cursor));
            return true;
        default:
            return false;
    }
}

void select(app::App& app, const std::optional<std::string>& child_id) {
    auto& s = *app.subagents;
    if (child_id == s.viewed) return;
    const bool known = child_id && std::any_of(s.children.begin(), s.children.end(),
                                               [&](const auto& c) { return c.id == *child_id; });
    if (known) {
        show_subagent_chat(app, *child_id);
    } else {
        show_main_chat(app, true);
    }
}

void show_subagent_chat(app::App& app, const std::string& child_id) {
    auto& s = *app.subagents;
    if (!s.show_list) return;
    if (s.viewed != child_id) view::remember_scroll(app);
    s.viewed = child_id;
    app.dismiss_completion();
    s.list.focused = true;
    app.set_app_focus(false);
    // This select marks the child as selected even when it has no transcript, so the eviction in
    // prepare spares it; the second select then finds the new entry.
    const bool had_transcript = s.transcripts.select(child_id);
    view::refresh_context_progress(app);
    update_sessions(app);
    if (!had_transcript) {
        s.transcripts.prepare(child_id);
        s.transcripts.select(child_id);
    }
    view::restore_scroll(app, child_id);
    view::schedule_refresh(app);
}

void show_main_chat(app::App& app, bool focus_composer) {
    auto& s = *app.subagents;
    if (s.viewed) {
        app.quit.cancel_confirmation();
        view::remember_scroll(app);
    }
    s.viewed.reset();
    s.transcripts.select(std::nullopt);
    if (focus_composer) focus_input(app);
    view::refresh_context_progress(app);
    update_sessions(app);
    view::restore_scroll(app, std::nullopt);
}

void wheel(ListState& list, bool up) {
    const std::size_t base = list.scroll.value_or(list.offset);
    // The values are unsigned, so the step up is clamped before subtracting: 5 goes to 3, and 1
    // goes to 0.
    list.scroll = up ? (base > 2 ? base - 2 : 0) : std::min(base + 2, list.rows.size());
}

void hover_at(ListState& list, std::uint16_t column, std::uint16_t row) {
    const RowHit* hit = panel_hit_at(list, column, row);
    list.hover = hit ? list.key_of(hit->row) : std::nullopt;
}

void press_at(app::App& app, std::uint16_t column, std::uint16_t row) {
    auto& l = app.subagents->list;
    const RowHit* hit = panel_hit_at(l, column, row);
    if (hit == nullptr) return;
    l.hover.reset();
    l.cursor = hit->row;
    l.focused = true;
    app.set_app_focus(false);
    l.pressed = hit->row;
}

void release_at(app::App& app, std::uint16_t column, std::uint16_t row) {
    auto& l = app.subagents->list;
    // Cleared on every release, even outside the rows, so an old press cannot pair with a later
    // release. A row opens only if press and release hit the same one: pressing row 2 and
    // releasing on row 3 opens nothing.
    const std::optional<std::size_t> pressed = std::exchange(l.pressed, std::nullopt);
    const RowHit* hit = panel_hit_at(l, column, row);
    if (hit == nullptr || pressed != hit->row) return;
    select(app, panel_target_of(l, hit->row));
}

}  // namespace qarv::subagents::list
