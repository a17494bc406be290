/*
 * Asks the server to rediscover its sources and reports the outcome as a single event. A timed
 * refresh only moves the deadline and then takes the same path as a requested one: refresh() uses
 * the `refreshing` flag to hold back a second task, and refresh_task awaits rediscover() and sends
 * either the new value or an empty one.
 */
#include "mcp/refresh.hpp"

#include "common/error.hpp"
#include "rt/deliver.hpp"
#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "mcp/mcp.hpp"
#include "server/process.hpp"

namespace qarv::mcp::refresh {

namespace refresh_detail {

constexpr std::string_view kTarget = "qarv_rs::mcp::refresh";

std::string full_text(const std::exception& e) {
    if (const auto* error = dynamic_cast<const Error*>(&e)) return error->full();
    return e.what();
}

asio::awaitable<void> refresh_task(std::shared_ptr<server::process::Client> client, std::string session_id,
                                   rt::Sender<Event> sender, rt::InFlight::Guard guard) {
    Json params = Json::object();
    params["sessionId"] = std::move(session_id);
    std::optional<Json> value;
    try {
        value = co_await rediscover(*client, std::move(params));
    } catch (const std::exception& e) {
        observability::log(observability::Level::Warn, kTarget, "MCP refresh failed", {{"error", full_text(e)}});
    }
    // An empty value stands for failure; the event is sent either way, so the receiver can learn
    // that the task has ended.
    Event ev{std::move(guard), Refreshed{std::move(value)}};
    co_await rt::deliver(std::move(ev), std::optional<rt::Sender<Event>>(std::move(sender)));
}

}  // namespace refresh_detail

Instant refresh_deadline(const app::App& app) {
    return app.mcp->refresh_deadline.value_or(std::chrono::steady_clock::now() + kNeverSet);
}

void background_refresh(app::App& app, server::process::Client& client) {
    // The deadline moves first because refresh() may return without starting anything, and a
    // deadline left in the past would be due again at once.
    app.mcp->refresh_deadline = std::chrono::steady_clock::now() + kInterval;
    refresh(app, client);
}

void refresh(app::App& app, server::process::Client& client) {
    auto& mcp = *app.mcp;
    if (mcp.refreshing || !app.session.id || !mcp.events || !app.executor) return;
    // Set only after the checks have passed: an early return with the flag on would block later
    // refreshes with no task running.
    mcp.refreshing = true;
    rt::spawn(app.executor, refresh_detail::refresh_task(client.shared_from_this(), *app.session.id, *mcp.events,
                                                         app.commit_started()));
}

asio::awaitable<Json> rediscover(server::process::Client& client, Json params) {
    // Stands outside the try block, so a failure here ends the rediscovery before either catalog
    // is asked.
    co_await client.request("session/ready/wait", params);
    try {
        co_await client.request("connector_catalog/refresh", params);
    } catch (const std::exception& e) {
        observability::log(observability::Level::Warn, refresh_detail::kTarget, "Connector catalog refresh failed",
                           {{"error", refresh_detail::full_text(e)}});
    }
    co_return co_await client.request("mcp_catalog/refresh", std::move(params));
}

}  // namespace qarv::mcp::refresh
