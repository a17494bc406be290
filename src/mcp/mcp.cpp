/*
 * Reads the MCP catalogue in background tasks and feeds the answers into the screen on the event
 * loop. `start_read` spawns `read_task`, which sends one event carrying its in-flight guard.
 * `apply_event` takes that event and hands a successful read to `apply_loaded`, which updates an
 * open screen or opens a closed one. Those roads, and runtime values too, end in `set_state`,
 * which needs `detail` and `selected` to be valid for the old rows when it is called. Failures
 * become transcript entries or toasts instead of exceptions.
 */
#include "mcp/mcp.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/message_id.hpp"
#include "common/text.hpp"
#include "rt/deliver.hpp"
#include "event_loop/app.hpp"
#include "event_loop/event_handler.hpp"
#include "mcp/browser.hpp"
#include "mcp/commands.hpp"
#include "mcp/mcp_oauth.hpp"
#include "mcp/refresh.hpp"
#include "mcp/rows.hpp"
#include "mcp/toggle.hpp"
#include "transcript/local.hpp"
#include "event_loop/view.hpp"

namespace qarv::mcp {

namespace mcp_detail {

using ClientPtr = std::shared_ptr<server::process::Client>;

// A request error's outermost message ("{method} failed"), else what the exception says.
std::string failure_text(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->message();
    return e.what();
}

// Callers fill this by position with an empty `session_id`, which `start_read` overwrites. Three
// adjacent bools follow the filter, so reordering the fields would silently change what those
// calls mean.
struct ReadRequest {
    std::string session_id;
    std::string filter;
    bool refresh_first = false;
    bool from_auth = false;
    bool update_only = false;
};

// The connector console link, when the catalogue did not carry one.
asio::awaitable<void> with_manage_url(server::process::Client& client, const Json& params, MCPState& state) {
    if (state.manage_connectors_url) co_return;
    try {
        Json result = co_await client.request("connector_catalog/read", params);
        if (result.is_object())
            if (auto it = result.find("manageUrl"); it != result.end() && it->is_string())
                state.manage_connectors_url = it->get<std::string>();
    } catch (const std::exception&) {
        // No link: the manage row is left out.
    }
}

asio::awaitable<void> read_task(ClientPtr client, ReadRequest req, rt::Sender<Event> sender,
                                rt::InFlight::Guard guard) {
    Json params = Json::object();
    params["sessionId"] = req.session_id;
    std::optional<Json> refreshed;
    if (req.refresh_first) {
        try {
            // Kept apart from the catalogue and carried in `Loaded`, because the app's runtime may
            // only be touched on the event loop, not from this task.
            refreshed = co_await refresh::rediscover(*client, params);
        } catch (const std::exception&) {
            // The read goes on without the rediscovery's runtime.
        }
    }
    std::optional<Json> result;
    std::string failure;
    try {
        result = co_await client->request("mcp_catalog/read", params);
    } catch (const std::exception& e) {
        // Only the text is kept here: a coroutine cannot `co_await` inside a catch handler, so the
        // failure event is delivered after the block.
        failure = failure_text(e);
    }
    if (!result) {
        // The guard moves into the event, so the in-flight count outlives this task and is held
        // until the event has been dealt with.
        Event ev{std::move(guard), Failed{fmt::format("Failed to read MCP servers: {}", failure), req.update_only}};
        co_await rt::deliver(std::move(ev), std::optional<rt::Sender<Event>>(std::move(sender)));
        co_return;
    }
    // An answer whose `/mcp` is missing or does not decode becomes a default state and still goes
    // out as `Loaded`, not as `Failed`.
    MCPState state = state_at(*result, "/mcp").value_or(MCPState{});
    co_await with_manage_url(*client, params, state);
    Loaded loaded{std::move(state), std::move(req.filter), std::move(refreshed), req.from_auth, req.update_only};
    Event ev{std::move(guard), std::move(loaded)};
    co_await rt::deliver(std::move(ev), std::optional<rt::Sender<Event>>(std::move(sender)));
}

void start_read(app::App& app, server::process::Client& client, ReadRequest req) {
    // Checked before `commit_started` is called, so a read that cannot run or report leaves no
    // in-flight count behind.
    if (!app.session.id || !app.mcp->events || !app.executor) return;
    req.session_id = *app.session.id;
    // The task holds a shared pointer to the client and its own copy of the sender, and no
    // reference to `app`, so it does not depend on what happens to the screen meanwhile.
    rt::spawn(app.executor, read_task(client.shared_from_this(), std::move(req), *app.mcp->events,
                                      app.commit_started()));
}

void dismiss_sign_in(app::App& app) {
    if (app.mcp_oauth->open) mcp_oauth::dismiss(app);
}

void apply_loaded(app::App& app, Loaded loaded) {
    auto& mcp = *app.mcp;
    if (loaded.update_only && !mcp.open) return;
    if (!loaded.update_only) dismiss_sign_in(app);
    // The sign-in ended but the source still waits for it. The detail page is left before
    // `set_state` runs, since its `request_auth` call would otherwise find the same waiting source
    // on display.
    if (loaded.from_auth && mcp.detail) {
        const auto* source = rows::find_source(loaded.state, mcp.detail->first, mcp.detail->second);
        if (source != nullptr && rows::awaits_auth(*source)) browser::back(mcp);
    }
    // The rediscovery ran before the catalogue read, so its runtime is applied first and the newer
    // state is installed after it.
    if (loaded.refreshed) event_handler::apply_response_runtime(app, *loaded.refreshed);
    if (loaded.state.connector_error)
        add_error(app, fmt::format("Could not load connectors.\n{}", *loaded.state.connector_error));
    if (loaded.state.sources.empty()) {
        // Skipped after a connector error, which has already told the user why the list is empty.
        if (!loaded.state.connector_error) add_result(app, "No MCP servers or connectors configured.");
        return;
    }
    // An open screen takes the state in place: search text and page are kept, and the filter is
    // not looked at, as it only chooses the page on opening.
    if (mcp.open) {
        set_state(app, std::move(loaded.state));
        return;
    }
    open(app, std::move(loaded.state), loaded.filter, loaded.from_auth);
}

}  // namespace mcp_detail

void show(app::App& app, server::process::Client& client, std::string_view argument) {
    const std::string_view trimmed = text::trim(argument);
    if (commands::run(app, client, trimmed)) return;
    read_and_open(app, client, std::string(trimmed), false, false);
}

void read_and_open(app::App& app, server::process::Client& client, std::string filter, bool refresh_first,
                   bool from_auth) {
    mcp_detail::start_read(app, client, {{}, std::move(filter), refresh_first, from_auth, false});
}

void reopen(app::App& app, server::process::Client& client, std::string filter, bool refresh_first) {
    read_and_open(app, client, std::move(filter), refresh_first, true);
}

void apply_event(app::App& app, server::process::Client& client, Event event) {
    auto& mcp = *app.mcp;
    std::visit(
        [&](auto& ev) {
            using T = std::decay_t<decltype(ev)>;
            if constexpr (std::is_same_v<T, Loaded>) {
                mcp_detail::apply_loaded(app, std::move(ev));
            } else if constexpr (std::is_same_v<T, Refreshed>) {
                // Cleared for a failed refresh as well, which arrives as the same event with no
                // value.
                mcp.refreshing = false;
                if (ev.value) event_handler::apply_response_runtime(app, *ev.value);
            } else if constexpr (std::is_same_v<T, Toggled>) {
                // Without a runtime the catalogue is read again, for the open
                // screen only: the read never reopens a screen closed meanwhile.
                if (!event_handler::apply_response_runtime(app, ev.value) && mcp.open)
                    mcp_detail::start_read(app, client, {{}, {}, false, false, true});
            } else if constexpr (std::is_same_v<T, ToggleFailed>) {
                // The change was already on display before the answer came, so it is taken back
                // here; `ev.toggle` names the source and, if only one was switched, the tool.
                toggle::revert(app, ev.toggle);
                app.show_toast(ev.message, app::ToastLevel::Warning, 5);
            } else if constexpr (std::is_same_v<T, AuthRequested>) {
                // The event loop hands the source to its sign-in screen.
            } else if constexpr (std::is_same_v<T, Failed>) {
                if (!ev.update_only) mcp_detail::dismiss_sign_in(app);
                add_error(app, ev.text);
            }
        },
        event.payload);
    // Comes after the visit, so the work counts as in flight until its effects are in place. A
    // read started inside the visit has then taken its own count already, and the total does not
    // dip in between.
    app.commit_finished(event.guard);
}

void open(app::App& app, MCPState state, const std::string& filter, bool from_auth) {
    auto& mcp = *app.mcp;
    // `target` is looked up in `state`, so its name and kind must be copied into `detail` before
    // `state` is moved away at the end.
    const MCPSourceSummary* target = state.resolve_source(filter);
    // An unknown filter returns before any field is touched, leaving the screen closed. With
    // sources labelled `docs` and `git`, the filter `foo` gives "Unknown MCP server or connector:
    // foo. Known: docs, git".
    if (!filter.empty() && target == nullptr) {
        std::string known;
        for (const auto& s : state.sources) {
            if (!known.empty()) known += ", ";
            known += s.label();
        }
        add_error(app, fmt::format("Unknown MCP server or connector: {}. Known: {}", filter, known));
        return;
    }
    // Coming back from a sign-in that did not complete, the list page is opened instead of the
    // source's own page, which would ask for the sign-in again.
    if (from_auth && target != nullptr && rows::awaits_auth(*target)) target = nullptr;
    add_result(app, "MCP and connectors opened...");
    mcp.search = SearchField{};
    mcp.search_area = tui::Rect{};
    mcp.search_focused = false;
    if (target != nullptr) {
        mcp.detail.emplace(target->name, target->kind);
    } else {
        mcp.detail.reset();
    }
    mcp.manual_scroll = false;
    mcp.selected = 0;
    mcp.scroll = 0;
    mcp.open = true;
    mcp.refresh_deadline = std::chrono::steady_clock::now() + refresh::kInterval;
    // Goes last because `set_state` checks `detail` against the new sources and works from
    // `selected`, so both must already hold this opening's values.
    set_state(app, std::move(state));
}

std::optional<std::string> current_row_id(const MCPApp& mcp) {
    const auto all = rows::rows(mcp);
    // The index may lie past the end, as with an empty list, since rows are computed afresh on
    // each call.
    if (mcp.selected >= all.size()) return std::nullopt;
    return all[mcp.selected].id();
}

void select_row_id(MCPApp& mcp, const std::string& id) {
    const auto all = rows::rows(mcp);
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].id() == id) {
            mcp.selected = i;
            return;
        }
    }
}

bool viewing_awaits_auth(const MCPApp& mcp) {
    const auto* source = rows::viewing_source(mcp);
    return source != nullptr && rows::awaits_auth(*source);
}

// Follows the highlighted row by id, not by index. If the row at index 2 is pushed down by a new
// one above it, its id is found at index 3 and `selected` becomes 3.
void set_state(app::App& app, MCPState state) {
    auto& mcp = *app.mcp;
    // Must be read before `mcp.state` is replaced: the rows come from that state, and afterwards
    // the old index could name another row.
    const auto remembered = current_row_id(mcp);
    // Both copies start out equal, so an optimistic toggle still on display is replaced by what
    // the server reported.
    mcp.baseline = state;
    mcp.state = std::move(state);
    // The source on display is gone. The list page is shown from its top, and the remembered id is
    // dropped because it belonged to the vanished page.
    if (mcp.detail && rows::find_source(mcp.state, mcp.detail->first, mcp.detail->second) == nullptr) {
        mcp.detail.reset();
        mcp.manual_scroll = false;
        mcp.selected = 0;
        mcp.scroll = 0;
        reconcile_selection(mcp);
        return;
    }
    if (remembered) select_row_id(mcp, *remembered);
    // Needed even after `select_row_id`, which leaves `selected` alone when the id is gone; the
    // old index may not fit the new rows.
    reconcile_selection(mcp);
    browser::request_auth(app);
}

void apply_runtime(app::App& app, const Json& runtime) {
    if (!app.mcp->open) return;
    auto state = state_at(runtime, "/runtime/mcp");
    if (!state) return;
    // A runtime value may lack the console link. The known one is carried over, as no request is
    // made here to fetch it and the manage row depends on it.
    if (!state->manage_connectors_url) state->manage_connectors_url = app.mcp->state.manage_connectors_url;
    set_state(app, std::move(*state));
}

std::optional<MCPState> state_at(const Json& value, std::string_view pointer) {
    try {
        // Built inside the try because the constructor throws on a badly formed pointer; that too
        // ends as none.
        const Json::json_pointer ptr{std::string(pointer)};
        if (!value.contains(ptr)) return std::nullopt;
        auto decoded = server::record::decode<MCPState>(value.at(ptr));
        if (!decoded) return std::nullopt;
        return std::move(*decoded);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void add_result(app::App& app, std::string_view text) {
    transcript::local::add_command_result(app.view->transcript, message_id::make(), text);
}

void add_error(app::App& app, std::string_view text) {
    transcript::local::add_command_error(app.view->transcript, message_id::make(), text);
}

void notices::show_post_init_notices(app::App& app, const Json& runtime) {
    const MCPState state = state_at(runtime, "/runtime/mcp").value_or(MCPState{});
    for (const auto& [name, error] : state.discovery_errors)
        app.show_toast(fmt::format("MCP server '{}' failed to connect: {}", name, error), app::ToastLevel::Warning, 10);
    auto names = state.needs_auth();
    // Sorting fixes both the order of the list and the server named in the hint: `git` and `docs`
    // give "docs, git" and `/mcp login docs`.
    std::sort(names.begin(), names.end());
    if (names.empty()) return;
    if (names.size() == 1) {
        add_result(app, fmt::format("MCP server '{}' needs OAuth authentication. Run `/mcp login {}` to authenticate.",
                                    names[0], names[0]));
        return;
    }
    std::string joined;
    for (const auto& n : names) {
        if (!joined.empty()) joined += ", ";
        joined += n;
    }
    add_result(app, fmt::format("MCP servers need OAuth authentication: {}. Run `/mcp login {}` to start with '{}'.",
                                joined, names[0], names[0]));
}

}  // namespace qarv::mcp
