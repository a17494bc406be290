/*
 * Runs the sign-in panel's state: opening it resets the fields, numbers the attempt and spawns a
 * request whose answer comes back as an Event through the channel. The tasks never touch the panel
 * themselves; apply_event checks the attempt number and only then lets an answer change it. Keys
 * and mouse work on an index among the selectable rows, and the row list is rebuilt from the state
 * for each lookup, so both share one numbering. Leaving goes through close, which advances the
 * attempt and hands over to the MCP screen.
 */
#include "connector_auth/connector_auth.hpp"

#include <algorithm>
#include <vector>

#include "rt/deliver.hpp"
#include "connector_auth/rows.hpp"
#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "mcp/mcp.hpp"
#include "mcp/mcp_oauth.hpp"

namespace qarv::connector_auth {

namespace connector_auth_detail {

using ClientPtr = std::shared_ptr<server::process::Client>;
using server::json::Json;
namespace panel = mcp_oauth::panel;

Json params_for(const std::string& session_id, const std::string& connector) {
    Json params = Json::object();
    params["sessionId"] = session_id;
    params["name"] = connector;
    return params;
}

// Holds its arguments by value because the coroutine runs on after the function that spawned it
// has returned. A thrown request error becomes text in the answer, so an event carrying the guard
// is sent on failure too. A reply whose "url" is missing or not a string leaves both fields empty,
// which the panel shows as a connector without authentication.
asio::awaitable<void> auth_url_task(ClientPtr client, Json params, std::uint64_t attempt, rt::Sender<Event> sender,
                                    rt::InFlight::Guard guard) {
    AuthUrl answer;
    try {
        const Json result = co_await client->request("connectors/auth/read", std::move(params));
        if (const Json* url = server::json::member(result, "url"); url != nullptr && url->is_string())
            answer.url = url->get<std::string>();
    } catch (const std::exception& e) {
        answer.error = panel::failure_text(e);
    }
    Event ev{std::move(guard), attempt, std::move(answer)};
    co_await rt::deliver(std::move(ev), std::optional<rt::Sender<Event>>(std::move(sender)));
}

// "toolCount" as a non-negative integer, else 0.
std::uint64_t tool_count(const Json& result) {
    const Json* count = server::json::member(result, "toolCount");
    if (count == nullptr || !count->is_number_integer()) return 0;
    // Tested first because a count above the signed 64-bit range would not survive the signed read
    // below. A negative count such as -3 takes the signed path and gives 0.
    if (count->is_number_unsigned()) return count->get<std::uint64_t>();
    const auto value = count->get<std::int64_t>();
    return value > 0 ? static_cast<std::uint64_t>(value) : 0;
}

asio::awaitable<void> refresh_task(ClientPtr client, Json params, std::uint64_t attempt, rt::Sender<Event> sender,
                                   rt::InFlight::Guard guard) {
    Refreshed answer;
    try {
        Json result = co_await client->request("connectors/refresh", std::move(params));
        // Read before the move on the next line, which leaves the local value without its members.
        answer.tool_count = tool_count(result);
        answer.result = std::move(result);
    } catch (const std::exception& e) {
        answer.error = panel::failure_text(e);
    }
    Event ev{std::move(guard), attempt, std::move(answer)};
    co_await rt::deliver(std::move(ev), std::optional<rt::Sender<Event>>(std::move(sender)));
}

// The callers dereference the session id and the sender without a further test, so this has to
// hold before either task is built.
bool can_send(const app::App& app) { return app.connector_auth->events && app.session.id && app.executor; }

std::vector<bool> selectable(const std::vector<rows::Row>& all) {
    std::vector<bool> out;
    for (const auto& r : all) out.push_back(r.selectable());
    return out;
}

// Counts down over the action rows only. With a URL loaded the list is note, blank, open, copy,
// toggle: index 1 skips the first two, drops to 0 at the open row and matches at the copy row. An
// index past the last action gives nothing.
std::optional<rows::Action> action_of(const std::vector<rows::Row>& all, std::size_t index) {
    for (const auto& r : all) {
        const auto* a = std::get_if<rows::ActionRow>(&r.item);
        if (a == nullptr) continue;
        if (index-- == 0) return a->action;
    }
    return std::nullopt;
}

}  // namespace connector_auth_detail

void open(app::App& app, server::process::Client& client, const std::string& connector) {
    app.mcp->open = false;
    app.mcp->detail.reset();
    auto& auth = *app.connector_auth;
    auth.connector = connector;
    auth.url.reset();
    auth.status.reset();
    auth.selected = 0;
    auth.list_area = tui::Rect{};
    auth.url_loaded = false;
    auth.show_url = false;
    auth.open = true;
    // Must come before the fetch, which copies the number into its task; with the old number the
    // answer would be dropped on arrival.
    ++auth.attempt;
    fetch_auth_url(app, client);
}

void fetch_auth_url(app::App& app, server::process::Client& client) {
    using namespace connector_auth_detail;
    const auto& auth = *app.connector_auth;
    if (!can_send(app)) return;
    // The shared pointer keeps the client alive while the request is pending, and the attempt is
    // copied, so a later opening does not change the number this task reports.
    rt::spawn(app.executor, auth_url_task(client.shared_from_this(), params_for(*app.session.id, auth.connector),
                                          auth.attempt, *auth.events, app.commit_started()));
}

void refresh(app::App& app, server::process::Client& client) {
    using namespace connector_auth_detail;
    auto& auth = *app.connector_auth;
    if (!can_send(app)) return;
    // Set after the check, so the message appears only when a request is really started.
    auth.status = "Refreshing connector...";
    rt::spawn(app.executor, refresh_task(client.shared_from_this(), params_for(*app.session.id, auth.connector),
                                         auth.attempt, *auth.events, app.commit_started()));
}

void apply_event(app::App& app, server::process::Client& client, Event event) {
    // Done ahead of the early return below, so that a dropped event ends its in-flight count as
    // well.
    app.commit_finished(event.guard);
    auto& auth = *app.connector_auth;
    // The open flag alone is not enough. An opening numbered 1, closed (2) and opened again (3) is
    // showing when the answer for 1 arrives, and only the number tells them apart.
    if (!auth.open || event.attempt != auth.attempt) return;
    if (auto* answer = std::get_if<AuthUrl>(&event.payload)) {
        auth.url = std::move(answer->url);
        auth.url_loaded = true;
        // The single note is replaced by a new list here, so the selection starts again at its
        // first action.
        auth.selected = 0;
        // A failed read is told apart from a connector without sign-in.
        if (answer->error) auth.status = std::move(answer->error);
        return;
    }
    const auto& refreshed = std::get<Refreshed>(event.payload);
    // Applied before the next call, which may close this panel and reopen the MCP screen. A failed
    // request has no result and leaves the runtime alone.
    if (refreshed.result) event_handler::apply_response_runtime(app, *refreshed.result);
    on_connector_refreshed(app, client, refreshed);
}

// An error wins over the count. A reply without a usable "toolCount" counts as 0 and so ends in
// the last branch, where the panel stays open and the user can try again.
void on_connector_refreshed(app::App& app, server::process::Client& client, const Refreshed& refreshed) {
    auto& auth = *app.connector_auth;
    if (refreshed.error) {
        auth.status = refreshed.error;
    } else if (refreshed.tool_count > 0) {
        close(app, client, auth.connector);
    } else {
        auth.status = "No tools discovered. Authentication may still be pending, try again in a moment.";
    }
}

void close(app::App& app, server::process::Client& client, const std::string& filter) {
    app.connector_auth->open = false;
    // Answers still under way stop matching from here on, not just after the next opening.
    ++app.connector_auth->attempt;
    mcp::reopen(app, client, filter, false);
}

void navigate(ConnectorAuthApp& auth, bool down) {
    // The count is 0 while a lone note is showing and 3 once a URL is there, so the step is
    // bounded by what can be selected at that moment.
    const auto all = connector_auth_detail::selectable(rows::rows(auth));
    auth.selected = mcp_oauth::panel::step(auth.selected,
                                           static_cast<std::size_t>(std::count(all.begin(), all.end(), true)), down);
}

void select(app::App& app) {
    auto& auth = *app.connector_auth;
    const auto action = connector_auth_detail::action_of(rows::rows(auth), auth.selected);
    // The cases below dereference the URL, so it is checked once here for all of them.
    if (!action || !auth.url) return;
    switch (*action) {
        case rows::Action::OpenBrowser:
            if (mcp_oauth::panel::open_in_browser(*auth.url)) {
                auth.status = "Opened in browser.";
            } else {
                auth.show_url = true;  // left to copy by hand
            }
            break;
        case rows::Action::CopyUrl:
            mcp_oauth::panel::copy_url(app, *auth.url);
            break;
        case rows::Action::ToggleUrl:
            auth.show_url = !auth.show_url;
            break;
    }
}

std::optional<std::size_t> action_at(const ConnectorAuthApp& auth, std::uint16_t column, std::uint16_t row) {
    return mcp_oauth::panel::index_at(auth.list_area, connector_auth_detail::selectable(rows::rows(auth)), column,
                                      row);
}

// A press only moves the selection; the action waits for the release. A press outside the action
// rows leaves the selection as it was.
void press(app::App& app, std::uint16_t column, std::uint16_t row) {
    if (const auto index = action_at(app.connector_auth, column, row)) app.connector_auth->selected = *index;
}

void release(app::App& app, std::uint16_t column, std::uint16_t row) {
    const auto index = action_at(app.connector_auth, column, row);
    // Acts only when the release lands on the selected row, so pressing one action and letting go
    // over another does nothing.
    if (index && *index == app.connector_auth->selected) select(app);
}

}  // namespace qarv::connector_auth
