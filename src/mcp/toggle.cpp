/*
 * Toggling works optimistically: set_disabled resolves the highlighted row to a source or tool,
 * changes the shown state, and spawns a task that sends the request. The task turns the reply or
 * the exception into an event for the screen's channel, and a failure carries the Toggle along so
 * that revert can find the same entry again. revert copies the value back from `baseline`, which
 * set_disabled leaves untouched.
 */
#include "mcp/toggle.hpp"

#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"
#include "rt/deliver.hpp"
#include "event_loop/app.hpp"
#include "mcp/rows.hpp"
#include "mcp/mcp.hpp"
#include "server/process.hpp"

namespace qarv::mcp::toggle {

using server::proto_mcp::MCPToolSummary;

namespace toggle_detail {

// The first tool of that name.
template <typename Source>
auto* tool_of(Source& source, const std::string& name) {
    // The decltype operand is not evaluated, so an empty tool list is fine. It makes the result a
    // pointer to const for a const source, which revert uses on `baseline`.
    decltype(&source.tools.front()) found = nullptr;
    for (auto& t : source.tools) {
        if (t.name == name) {
            found = &t;
            break;
        }
    }
    return found;
}

// The arguments are taken by value because the coroutine outlives the call that spawns it; the
// shared pointer keeps the client alive until the reply.
asio::awaitable<void> toggle_task(std::shared_ptr<server::process::Client> client, Toggle target, std::string method,
                                  Json body, rt::Sender<Event> sender, rt::InFlight::Guard guard) {
    // co_await is not allowed inside a catch handler, so each branch only stores its event and the
    // delivery follows after the try block.
    std::optional<Event> ev;
    try {
        Json result = co_await client->request(method, std::move(body));
        ev.emplace(Event{std::move(guard), Toggled{std::move(result)}});
    } catch (const Error& e) {
        ev.emplace(Event{std::move(guard), ToggleFailed{std::move(target), e.message()}});
    } catch (const std::exception& e) {
        ev.emplace(Event{std::move(guard), ToggleFailed{std::move(target), e.what()}});
    }
    co_await rt::deliver(std::move(*ev), std::optional<rt::Sender<Event>>(std::move(sender)));
}

}  // namespace toggle_detail

std::string_view method(MCPSourceKind kind) {
    return kind == MCPSourceKind::connector ? "connector_catalog/toggle" : "mcp_catalog/toggle";
}

Json params(const Toggle& toggle, bool disabled, const std::string& session_id) {
    Json p = Json::object();
    if (toggle.kind == MCPSourceKind::connector) {
        p["alias"] = toggle.name;
    } else {
        p["name"] = toggle.name;
        p["source"] = "server";
    }
    p["disabled"] = disabled;
    // A null toolName stands for the whole source. Disabling tool "read" of server "files" gives
    // name "files", source "server", disabled true, toolName "read" and then the session id.
    p["toolName"] = toggle.tool ? Json(*toggle.tool) : Json(nullptr);
    p["sessionId"] = session_id;
    return p;
}

void set_disabled(app::App& app, server::process::Client& client, bool disabled) {
    auto& mcp = *app.mcp;
    const auto all = rows::rows(mcp);
    if (mcp.selected >= all.size()) return;
    const rows::Row& row = all[mcp.selected];
    Toggle target;
    if (const auto* tool = row.get<rows::Tool>()) {
        if (!mcp.detail) return;
        // A Tool row knows only its own name; the source's name and kind come from the open detail
        // page.
        target = Toggle{mcp.detail->first, tool->name, mcp.detail->second};
    } else if (const auto* source = row.get<rows::Source>()) {
        target = Toggle{source->name, std::nullopt, source->kind};
    } else {
        return;
    }
    MCPSourceSummary* shown = rows::find_source(mcp.state, target.name, target.kind);
    if (shown == nullptr) return;
    target.kind = shown->kind;
    if (shown->plugin_name) {
        app.show_toast(fmt::format("{} is managed by the {} plugin and cannot be toggled here.", shown->name,
                                   *shown->plugin_name),
                       app::ToastLevel::Warning, 5);
        return;
    }
    if (target.tool) {
        MCPToolSummary* tool = toggle_detail::tool_of(*shown, *target.tool);
        if (tool == nullptr) return;
        tool->enabled = !disabled;
    } else if (disabled) {
        shown->status = MCPSourceStatus::disabled;
    }
    if (!app.session.id || !mcp.events || !app.executor) return;
    // Body and method name are built before the spawn, since that call moves `target` away.
    Json body = params(target, disabled, *app.session.id);
    std::string name(method(target.kind));
    rt::spawn(app.executor, toggle_detail::toggle_task(client.shared_from_this(), std::move(target), std::move(name),
                                                       std::move(body), *mcp.events, app.commit_started()));
}

void revert(app::App& app, const Toggle& toggle) {
    auto& mcp = *app.mcp;
    const MCPSourceSummary* before = rows::find_source(std::as_const(mcp.baseline), toggle.name, toggle.kind);
    MCPSourceSummary* shown = rows::find_source(mcp.state, toggle.name, toggle.kind);
    if (before == nullptr || shown == nullptr) return;
    // Only the one status or flag is restored, so other toggles on the same source keep their
    // shown state.
    if (!toggle.tool) {
        shown->status = before->status;
        return;
    }
    const MCPToolSummary* was = toggle_detail::tool_of(*before, *toggle.tool);
    MCPToolSummary* now = toggle_detail::tool_of(*shown, *toggle.tool);
    if (was != nullptr && now != nullptr) now->enabled = was->enabled;
}

}  // namespace qarv::mcp::toggle
