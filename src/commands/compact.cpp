#include "commands/compact.hpp"

#include "event_loop/app.hpp"
#include "server/record.hpp"
#include "server/types.hpp"

namespace qarv::commands::compact {

std::optional<Handoff> compacted_handoff(const server::json::Json& params) {
    if (!params.is_object()) return std::nullopt;
    if (const auto* state = server::json::member(params, "state")) {
        if (auto decoded = server::record::decode<server::types::PublicSessionState>(*state))
            return Handoff{std::move(decoded->session.id), std::move(decoded->child_sessions)};
    }
    const auto* id = server::json::member(params, "sessionId");
    if (id != nullptr && id->is_string() && !id->get_ref<const std::string&>().empty())
        return Handoff{id->get<std::string>(), {}};
    return std::nullopt;
}

void apply_compacted(app::App& app, Handoff handoff) {
    settle_compact(app);
    app.set_session_id(std::move(handoff.session_id));
    app.subagents.seed_snapshot(std::move(handoff.child_sessions));
    subagents::list::refresh(app);
}

void settle_compact(app::App& app) { app.session.compacting = false; }

void apply_manual_compacted(app::App& app, const server::types::PublicSessionState& state, const std::string&) {
    apply_compacted(app, Handoff{state.session.id, state.child_sessions});
}

}  // namespace qarv::commands::compact
