/*
 * Drives the sign-in panel as a small state machine. start_login resets the fields, numbers the
 * attempt and spawns login_task, whose Event comes back through the channel to apply_event. The
 * `failed` and `url` fields decide which rows exist, and both keys and clicks are resolved against
 * that same row list, so `selected` counts action rows, not screen lines.
 */
#include "mcp/mcp_oauth.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/error.hpp"
#include "rt/deliver.hpp"
#include "event_loop/app.hpp"
#include "mcp/mcp.hpp"
#include "mcp/mcp_command.hpp"
#include "ui/mouse/regions.hpp"
#include "observability/log.hpp"
#include "terminal/clipboard.hpp"
#include "terminal/external_url.hpp"

namespace qarv::mcp_oauth {

namespace mcp_oauth_detail {

using ClientPtr = std::shared_ptr<server::process::Client>;
using server::json::Json;

constexpr const char* kRetryHelp = "R Retry  Backspace Back";

// Arguments are taken by value because the coroutine outlives the call that spawned it; the shared
// pointer keeps the client alive across the awaited request.
asio::awaitable<void> login_task(ClientPtr client, std::string session_id, std::string server,
                                 std::uint64_t attempt, rt::Sender<Event> sender, rt::InFlight::Guard guard) {
    Json params = Json::object();
    params["sessionId"] = std::move(session_id);
    params["name"] = std::move(server);
    // The error is carried out of the handler because C++ does not allow co_await inside a catch
    // block. Both outcomes then reach the same delivery, so a failed request still produces an
    // Event that can clear `pending`.
    std::optional<std::string> error;
    try {
        co_await client->request("mcp_catalog/login", std::move(params));
    } catch (const std::exception& e) {
        error = panel::failure_text(e);
    }
    Event ev{std::move(guard), std::move(error), attempt};
    co_await rt::deliver(std::move(ev), std::optional<rt::Sender<Event>>(std::move(sender)));
}

std::vector<bool> selectable(const std::vector<Row>& rows) {
    std::vector<bool> out;
    for (const auto& r : rows) out.push_back(r.selectable());
    return out;
}

// Counts down over action rows only, skipping notes and blanks. With the five rows listed once a
// URL is known, index 1 passes the browser row (1 becomes 0) and returns CopyUrl at the next one.
// An index past the last action gives nothing.
std::optional<Action> action_of(const std::vector<Row>& rows, std::size_t index) {
    for (const auto& r : rows) {
        const auto* a = std::get_if<ActionRow>(&r.item);
        if (a == nullptr) continue;
        if (index-- == 0) return a->action;
    }
    return std::nullopt;
}

}  // namespace mcp_oauth_detail

namespace panel {

std::size_t step(std::size_t selected, std::size_t count, bool down) {
    // An empty list returns early, since `count - 1` would wrap around for an unsigned zero.
    if (count == 0) return selected;
    if (down) return std::min(selected + 1, count - 1);
    return selected > 0 ? selected - 1 : 0;
}

std::optional<std::size_t> index_at(tui::Rect list_area, const std::vector<bool>& selectable, std::uint16_t column,
                                    std::uint16_t row) {
    if (!ui::mouse::area_contains(list_area, column, row)) return std::nullopt;
    const std::size_t line = row - list_area.y;
    if (line >= selectable.size() || !selectable[line]) return std::nullopt;
    std::size_t index = 0;
    for (std::size_t i = 0; i < line; ++i) index += selectable[i];
    return index;
}

bool open_in_browser(const std::string& url) {
    // The URL comes from the app-server, often from a third-party server:
    // only a web page is handed to the desktop opener.
    if (!mcp_command::may_open(url)) {
        observability::log(observability::Level::Warn, "qarv_rs::mcp_oauth",
                           "authorisation URL not opened: not a web address", {});
        return false;
    }
    return external_url::open(url);
}

void copy_url(app::App& app, const std::string& url) {
    const bool taken = clipboard::copy_to_clipboard(url);
    app.show_toast(taken ? std::string("Auth URL copied to clipboard")
                         : std::string("Auth URL copied to clipboard · if paste fails, hold Shift (Option in iTerm2, "
                                       "Fn in Terminal.app) while selecting for native copy"),
                   app::ToastLevel::Info, 2);
}

std::string failure_text(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
    return e.what();
}

}  // namespace panel

void open(app::App& app, server::process::Client& client, const std::string& server) {
    app.mcp->open = false;
    app.mcp->detail.reset();
    app.mcp_oauth->open = true;
    app.mcp_oauth->server = server;
    start_login(app, client);
}

void start_login(app::App& app, server::process::Client& client) {
    auto& oauth = *app.mcp_oauth;
    oauth.url.reset();
    oauth.show_url = false;
    oauth.failed = false;
    oauth.selected = 0;
    oauth.status = "Preparing authentication...";
    // The number goes up even when nothing can be sent, so a result still on its way from an
    // earlier attempt no longer matches.
    const std::uint64_t attempt = ++oauth.attempt;
    // Nothing sent leaves the attempt retryable with R.
    oauth.pending = oauth.events && app.session.id && app.executor;
    if (!oauth.pending) return;
    rt::spawn(app.executor, mcp_oauth_detail::login_task(client.shared_from_this(), *app.session.id, oauth.server,
                                                         attempt, *oauth.events, app.commit_started()));
}

void on_auth_url(app::App& app, std::string url) {
    auto& oauth = *app.mcp_oauth;
    oauth.url = std::move(url);
    oauth.selected = 0;
    oauth.status = "Waiting for browser sign-in...";
}

void apply_event(app::App& app, server::process::Client& client, Event event) {
    // Comes before the stale check so that a dropped result also gives up its in-flight count.
    app.commit_finished(event.guard);
    auto& oauth = *app.mcp_oauth;
    if (!oauth.open || event.attempt != oauth.attempt) return;
    if (!event.error) {
        // `pending` stays true on success, which makes refresh() ignore R while the MCP screen is
        // being read.
        oauth.status = "Connecting...";
        // This screen stays until the MCP screen's read ends and dismisses it.
        mcp::reopen(app, client, oauth.server, true);
        return;
    }
    oauth.pending = false;
    oauth.failed = true;
    oauth.status = std::move(event.error);
}

void dismiss(app::App& app) {
    if (!app.mcp_oauth->open) return;
    app.mcp_oauth->open = false;
    // Raising the number as well as closing covers a quick reopen: attempt 1 becomes 2 here and 3
    // in start_login, so a late result for 1 cannot match.
    ++app.mcp_oauth->attempt;
}

void close(app::App& app, server::process::Client& client) {
    dismiss(app);
    mcp::reopen(app, client, "", false);
}

std::vector<Row> rows(const MCPOAuthApp& oauth) {
    // Failure is tested first because apply_event leaves `url` in place; otherwise a failed login
    // would still offer its old URL. Only the last list has selectable rows, so navigation and
    // clicks find nothing in the first two.
    if (oauth.failed) return {Row{Note{"Authentication failed. Press R to retry."}}};
    if (!oauth.url) return {Row{Note{"Starting OAuth login..."}}};
    return {Row{Note{"This MCP server requires authentication"}}, Row{Blank{}},
            Row{ActionRow{"  Press enter to open auth in your browser", Action::OpenBrowser}},
            Row{ActionRow{"  Copy URL to clipboard", Action::CopyUrl}},
            Row{ActionRow{"  Manually show the URL", Action::ToggleUrl}}};
}

std::string detail(const MCPOAuthApp& oauth) {
    if (!oauth.url || oauth.failed) return {};
    std::string out;
    if (oauth.show_url) out = *oauth.url + "\n\n";
    return out + "Once authenticated in your browser, return to Qarv";
}

std::string help_text(const MCPOAuthApp& oauth) {
    if (!oauth.status) return mcp_oauth_detail::kRetryHelp;
    return fmt::format("{}  {}", *oauth.status, mcp_oauth_detail::kRetryHelp);
}

void navigate(MCPOAuthApp& oauth, bool down) {
    // With no action rows the count is 0 and step() leaves `selected` alone; with three, moving
    // down stops at 2.
    const auto all = mcp_oauth_detail::selectable(rows(oauth));
    oauth.selected = panel::step(oauth.selected, static_cast<std::size_t>(std::count(all.begin(), all.end(), true)),
                                 down);
}

void select(app::App& app) {
    auto& oauth = *app.mcp_oauth;
    const auto action = mcp_oauth_detail::action_of(rows(oauth), oauth.selected);
    if (!action || !oauth.url) return;
    switch (*action) {
        case Action::OpenBrowser:
            if (panel::open_in_browser(*oauth.url)) {
                oauth.status = "Opened in browser.";
            } else {
                oauth.show_url = true;  // left to copy by hand
            }
            break;
        case Action::CopyUrl:
            panel::copy_url(app, *oauth.url);
            break;
        case Action::ToggleUrl:
            oauth.show_url = !oauth.show_url;
            break;
    }
}

void refresh(app::App& app, server::process::Client& client) {
    if (!app.mcp_oauth->pending) start_login(app, client);
}

std::optional<std::size_t> action_at(const MCPOAuthApp& oauth, std::uint16_t column, std::uint16_t row) {
    return panel::index_at(oauth.list_area, mcp_oauth_detail::selectable(rows(oauth)), column, row);
}

void press(app::App& app, std::uint16_t column, std::uint16_t row) {
    if (const auto index = action_at(app.mcp_oauth, column, row)) app.mcp_oauth->selected = *index;
}

void release(app::App& app, std::uint16_t column, std::uint16_t row) {
    const auto index = action_at(app.mcp_oauth, column, row);
    // Acts only when the button comes up on the highlighted row: pressing row 1 and releasing on
    // row 2 runs nothing, because `selected` is still 1.
    if (index && *index == app.mcp_oauth->selected) select(app);
}

}  // namespace qarv::mcp_oauth
