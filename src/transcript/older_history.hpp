// Paging in older history: when the view shows the top of the transcript, the
// next older page is asked for with "session/history/list" (up to 200 entries)
// and put in front, until the app-server reports no further page or a request
// fails. At most one request runs at a time.
//
//   OlderHistory                   the application's paging state (sender, loading)
//   request_params(cursor)         the request's params
//   parse_page(result)             the page of a result
//   load_older_history_page(...)   after every drawn frame: starts a request when due
//   fetch_page(request, cursor)    the request task's work, as an Event
//   apply_event(state, t, event)   applies a page on the event loop
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <asio.hpp>

#include "rt/channel.hpp"
#include "rt/inflight.hpp"
#include "transcript/transcript.hpp"

namespace qarv::older_history {

using transcript::HistoryCursor;
using transcript::Json;

inline constexpr std::uint32_t kPageLimit = 200;
inline constexpr std::string_view kFailedNotice = "Failed to load older messages.";
inline constexpr std::uint16_t kLayoutHeightLimit = 65535;

// Sends one request to the app-server and resolves to its "result"; throws
// (qarv::Error) when the request fails. The event loop binds it to its client.
using RequestFn = std::function<asio::awaitable<Json>(std::string method, Json params)>;

struct OlderPage {
    std::vector<Json> items;
    std::optional<std::string> next_cursor;
};

// The request task's report. The guard counts the task as in flight until the
// loop applies (or drops) the event.
struct Event {
    HistoryCursor cursor;
    std::optional<OlderPage> page;  // none: the request failed or its result was unreadable
    rt::InFlight::Guard guard;
};

struct OlderHistory {
    std::optional<rt::Sender<Event>> sender;
    bool loading = false;
};

// What the frame drawing knows when it asks whether to page.
struct ViewState {
    bool at_top = false;               // no rows remain above the viewport
    std::uint16_t layout_height = 0;   // laid-out transcript rows, saturating
    bool main_chat_shown = true;       // not a subagent's transcript
    bool cache_waiting = false;        // a prepended page still waits to be measured
};

Json request_params(const HistoryCursor& cursor);
std::optional<OlderPage> parse_page(const Json& result);

// Starts the page request when none runs, the view is at the top of the main
// conversation, the layout is below its height limit, the cache has measured the
// last page and the transcript has a cursor. Returns whether it started one.
bool load_older_history_page(OlderHistory& state, const transcript::Transcript& t, const ViewState& view,
                             const asio::any_io_executor& ex, RequestFn request, const rt::InFlight& in_flight);

asio::awaitable<Event> fetch_page(RequestFn request, HistoryCursor cursor);

struct Applied {
    transcript::PrependResult result;
    // Show kFailedNotice for 3 s with the warning severity.
    bool show_failure = false;
    // With entries added the caller tells the layout cache (start_older_history),
    // re-sets the scroll anchor, ends a selection drag and re-applies expanded tools.
};

Applied apply_event(OlderHistory& state, transcript::Transcript& t, Event event);

}  // namespace qarv::older_history
