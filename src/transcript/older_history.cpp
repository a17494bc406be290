/*
 * Fetches older history in a spawned task and merges it on the event loop. load_older_history_page
 * marks the state as loading and hands the task a cursor, a sender and an in-flight guard;
 * fetch_page turns the answer or the failure into an Event; apply_event clears the mark and
 * prepends the page. The cursor travels with the event, so prepend_history learns which request
 * the page answers.
 */
#include "transcript/older_history.hpp"

#include <exception>

#include "observability/log.hpp"
#include "rt/spawn.hpp"

namespace qarv::older_history {

namespace {
constexpr const char* kTarget = "qarv_rs::older_history";
}

Json request_params(const HistoryCursor& cursor) {
    return Json{{"sessionId", cursor.session_id},
                {"page", {{"cursor", cursor.cursor}, {"limit", kPageLimit}, {"direction", "backward"}}}};
}

std::optional<OlderPage> parse_page(const Json& result) {
    const Json* items = server::json::member(result, "items");
    if (!items || !items->is_array()) return std::nullopt;
    OlderPage page;
    page.items.assign(items->begin(), items->end());
    // A missing or non-text cursor still gives a page, one with no page after it; only a missing
    // or non-array "items" makes the result unreadable.
    if (const Json* next = server::json::member(result, "nextCursor"); next && next->is_string()) {
        page.next_cursor = next->get<std::string>();
    }
    return page;
}

asio::awaitable<Event> fetch_page(RequestFn request, HistoryCursor cursor) {
    Event event{cursor, std::nullopt, {}};
    std::optional<Json> result;
    std::string failure;
    try {
        result = co_await request("session/history/list", request_params(cursor));
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (result) {
        event.page = parse_page(*result);
    } else {
        observability::log(observability::Level::Warn, kTarget, "older history page failed", {{"err", failure}});
    }
    co_return event;
}

bool load_older_history_page(OlderHistory& state, const transcript::Transcript& t, const ViewState& view,
                             const asio::any_io_executor& ex, RequestFn request, const rt::InFlight& in_flight) {
    if (state.loading || !view.at_top || view.layout_height >= kLayoutHeightLimit || !view.main_chat_shown ||
        view.cache_waiting || !t.cursor()) {
        return false;
    }
    HistoryCursor cursor = *t.cursor();
    if (!state.sender) return false;
    // Set before the spawn, so a frame drawn before the task has run cannot start a second
    // request.
    state.loading = true;
    // The lambda captures nothing: parameters are kept in the coroutine's frame, while captures
    // would die with the lambda object when this function returns.
    auto task = [](RequestFn request, HistoryCursor cursor, rt::Sender<Event> sender,
                   rt::InFlight::Guard guard) -> asio::awaitable<void> {
        Event event = co_await fetch_page(std::move(request), std::move(cursor));
        event.guard = std::move(guard);
        // A loop that is gone drops the event, and with it the in-flight count.
        co_await sender.send(std::move(event));
    };
    rt::spawn(ex, task(std::move(request), std::move(cursor), *state.sender, in_flight.enter()));
    return true;
}

Applied apply_event(OlderHistory& state, transcript::Transcript& t, Event event) {
    event.guard.release();
    state.loading = false;
    Applied applied;
    const bool failed = !event.page;
    // A failure is applied as an empty page with no next cursor, just as if history had ended
    // there.
    std::vector<Json> items = failed ? std::vector<Json>{} : std::move(event.page->items);
    std::optional<std::string> next = failed ? std::nullopt : std::move(event.page->next_cursor);
    applied.result = t.prepend_history(event.cursor, std::move(items), std::move(next));
    // A failure the transcript did not accept stays silent.
    applied.show_failure = applied.result.accepted && failed;
    return applied;
}

}  // namespace qarv::older_history
