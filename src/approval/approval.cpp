#include "approval/approval.hpp"

#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "server/callback.hpp"
#include "server/process.hpp"

namespace qarv::approval {

bool can_wake(const app::App& app) {
    const auto& s = app.approval;
    auto kind = app.session.status.kind();
    return !s.showing && !s.waiting.empty() && kind != app::Status::Kind::Starting &&
           kind != app::Status::Kind::Halted;
}

bool on_callback_call(app::App& app, const server::json::Json& params) {
    if (!app.approval.has_capacity()) {
        observability::log(observability::Level::Warn, "qarv_rs::approval",
                           "approval backlog full; deferring callback delivery", {});
        return false;
    }
    app.approval.waiting.push_back(params);
    return true;
}

void deny(server::process::Client& client, const server::json::Json& params) {
    const auto* callback = server::json::member(params, "callback");
    const auto* id = callback ? server::json::member(*callback, "callbackId") : nullptr;
    if (id == nullptr || !id->is_string()) return;
    server::json::Json result = server::json::Json::object();
    result["callbackId"] = *id;
    result["output"] = *server::callback::denial_output("approval");
    server::json::Json answer = server::json::Json::object();
    const auto* session = server::json::member(*callback, "sessionId");
    answer["sessionId"] = session && session->is_string()
                              ? *session
                              : server::json::Json(client.connection()->active_session().value_or(""));
    answer["result"] = std::move(result);
    // The reply only confirms the denial; nobody waits for it.
    if (auto sent = client.send_now("callback/result", std::move(answer)); !sent)
        observability::log(observability::Level::Warn, "qarv_rs::approval", "approval denial not sent",
                           {{"err", sent.error().full()}});
}

std::optional<Instant> typing_pause_deadline(const app::App& app) {
    if (!app.approval.last_keystroke) return std::nullopt;
    return *app.approval.last_keystroke + kTypingGrace;
}

void show_pending(app::App& app) {
    auto& waiting = app.approval.waiting;
    if (waiting.empty()) return;
    observability::log(observability::Level::Debug, "qarv_rs::approval", "approval requests dropped",
                       {{"count", waiting.size()}});
    waiting.clear();
}

void apply_event(app::App&, Event event) {
    event.guard.release();
    observability::log(observability::Level::Debug, "qarv_rs::approval", "result dropped", {});
}

}  // namespace qarv::approval
