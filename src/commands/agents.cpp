/*
 * Lets the user step through agents without waiting for the server. cycle stores the wanted name
 * in `desired`, which displayed shows at once, and send_desired asks the server for it. While
 * `switching` is set, further steps only change `desired`; apply_event then takes the answer,
 * merges the reported runtime and sends again if the user has moved on. The indicator and spinner
 * functions read the same state.
 */
#include "commands/agents.hpp"

#include <algorithm>
#include <array>

#include "rt/deliver.hpp"
#include "event_loop/app.hpp"
#include "rt/race.hpp"
#include "rt/spawn.hpp"
#include "server/process.hpp"
#include "server/record.hpp"
#include "utils/fuzzy.hpp"

namespace qarv::agents {
namespace {

using server::json::Json;
using server::proto_agents::AgentSwitchParams;
using server::proto_agents::AgentType;

AgentSummary empty_profile() { return AgentSummary{}; }

// Sends the request and hands its answer to the loop. A request that fails,
// or gets no answer within the limit, delivers no runtime.
asio::awaitable<void> switch_task(std::shared_ptr<server::process::Client> client, std::string session_id,
                                  std::string agent, std::optional<rt::Sender<Event>> tx, rt::InFlight::Guard guard,
                                  std::chrono::steady_clock::duration limit) {
    // The session id is moved but the agent copied, since the event below has to name it.
    Json params = server::proto_agents::encode(AgentSwitchParams{std::move(session_id), agent});
    std::optional<Json> runtime;
    // The outer value is empty on a timeout, the inner one on a failed request; both leave
    // `runtime` empty.
    auto reply = co_await rt::timeout(limit, client->request_err("session/agent/update", std::move(params)));
    if (reply && *reply) runtime = std::move(**reply);
    // Named first: GCC 12 mishandles an aggregate temporary inside a co_await.
    Event ev{std::move(guard), std::move(agent), std::move(runtime)};
    co_await rt::deliver(std::move(ev), std::move(tx));
}

}  // namespace

void show_startup_agents(app::App& app, const utils::startup_cache::StartupConfig& config) {
    auto& a = *app.agents;
    a.profiles = config.agents;
    // The profile list is replaced in any state, but the active agent only during start-up, so a
    // later call leaves it alone.
    if (app.session.status.kind() != app::Status::Kind::Starting) return;
    const auto& profiles = a.profiles;
    auto it = std::find_if(profiles.begin(), profiles.end(),
                           [&](const AgentSummary& p) { return p.name == config.default_agent; });
    // Without a profile of the default name the first one of type Agent is taken, and failing that
    // an empty profile.
    if (it == profiles.end())
        it = std::find_if(profiles.begin(), profiles.end(),
                          [](const AgentSummary& p) { return p.agent_type == AgentType::Agent; });
    a.active = it == profiles.end() ? empty_profile() : *it;
}

// Merges what the server reported, part by part: a missing or undecodable part leaves its old
// value standing. In the agent list, single entries that do not decode are dropped and the rest
// replaces the old list.
void apply_runtime(app::App& app, const Json& value) {
    if (!value.is_object()) return;
    const auto runtime = value.find("runtime");
    if (runtime == value.end() || !runtime->is_object()) return;
    auto& a = *app.agents;
    if (const auto list = runtime->find("agents"); list != runtime->end() && list->is_array()) {
        std::vector<AgentSummary> profiles;
        for (const auto& element : *list)
            if (auto profile = server::record::decode<AgentSummary>(element)) profiles.push_back(std::move(*profile));
        a.profiles = std::move(profiles);
    }
    const auto reported = runtime->find("activeAgent");
    if (reported == runtime->end()) return;
    auto profile = server::record::decode<AgentSummary>(*reported);
    if (!profile) return;
    // A report naming a Yolo agent leaves the bypass flag as it was; for any other agent a missing
    // or non-boolean flag means false.
    if (profile->safety != AgentSafety::Yolo) {
        const auto bypass = runtime->find("bypassToolPermissions");
        a.bypass = bypass != runtime->end() && bypass->is_boolean() && bypass->get<bool>();
    }
    // While another agent is wanted, the reported one is not taken over. apply_event therefore
    // clears a matching `desired` before it calls this.
    if (!a.desired) a.active = std::move(*profile);
}

void flush_pending(app::App& app, server::process::Client& client) {
    if (!app.agents->switching) send_desired(app, client);
}

// Steps through the profiles of type Agent only and wraps at the end: with a, b, c and current
// "c", (2 + 1) % 3 = 0 gives "a". An unknown current name gives the first, and a single agent
// gives itself.
std::optional<std::string> next_agent(const std::vector<AgentSummary>& profiles, std::string_view current) {
    std::vector<const AgentSummary*> primary;
    for (const auto& p : profiles)
        if (p.agent_type == AgentType::Agent) primary.push_back(&p);
    if (primary.empty()) return std::nullopt;
    for (std::size_t i = 0; i < primary.size(); ++i)
        if (primary[i]->name == current) return primary[(i + 1) % primary.size()]->name;
    return primary.front()->name;
}

void cycle(app::App& app, server::process::Client& client) {
    auto& a = *app.agents;
    // Starts from the wanted agent, so quick presses add up: with "a" active, two presses reach
    // "c" even if "b" is still unanswered.
    const std::string current = a.desired ? *a.desired : a.active.name;
    auto next = next_agent(a.profiles, current);
    if (!next) return;
    a.desired = std::move(*next);
    a.spinner_visible = false;
    // Without a session the wish stays in `desired`, and flush_pending can send it later.
    if (!a.switching && app.session.id) send_desired(app, client);
}

void send_desired(app::App& app, server::process::Client& client) {
    auto& a = *app.agents;
    if (!a.desired) return;
    if (!app.session.id) {
        a.switching = false;
        return;
    }
    if (!app.executor) return;  // nothing runs tasks: the request cannot go out
    a.switching = true;
    // The spinner waits for this deadline, so a quick switch shows none.
    a.spinner_deadline = a.now() + kSpinnerDelay;
    auto guard = app.in_flight.enter();
    rt::spawn(app.executor, switch_task(client.shared_from_this(), *app.session.id, *a.desired, a.agent_tx,
                                        std::move(guard), a.switch_limit));
}

void apply_event(app::App& app, server::process::Client& client, Event event) {
    auto& a = *app.agents;
    // Cleared on failure too, so the display falls back to the active agent. If "b" is answered
    // while "c" is wanted, `desired` stays, and send_desired below asks for "c".
    if (a.desired == event.agent) a.desired.reset();
    a.switching = false;
    a.spinner_visible = false;
    a.spinner_deadline.reset();
    if (event.runtime) apply_runtime(app, *event.runtime);
    send_desired(app, client);
    // The event's one count; releasing twice does nothing.
    app.commit_finished(event.guard);
}

void show_switch_spinner(app::App& app) {
    auto& a = *app.agents;
    a.spinner_deadline.reset();
    // The switch may have ended by the time the deadline is handled; then no spinner appears.
    a.spinner_visible = a.switching;
}

// The reference points into app.agents and must not be kept across a change of the profiles or the
// active agent. A wanted name that is not in the list shows the active agent.
const AgentSummary& displayed(const app::App& app) {
    const auto& a = *app.agents;
    if (a.desired) {
        for (const auto& p : a.profiles)
            if (p.name == *a.desired) return p;
    }
    return a.active;
}

bool bypass_tool_permissions(const app::App& app) {
    return app.agents->bypass || displayed(app).safety == AgentSafety::Yolo;
}

AgentSafety indicator_safety(const app::App& app) {
    return bypass_tool_permissions(app) ? AgentSafety::Yolo : displayed(app).safety;
}

std::string indicator_agent_name(const app::App& app) {
    const auto& profile = displayed(app);
    std::string name = utils::fuzzy::to_lower(profile.display_name);
    // The suffix marks a bypass that does not come from the agent itself, so a Yolo agent goes
    // without it.
    if (app.agents->bypass && profile.safety != AgentSafety::Yolo) name += " · auto-approve";
    return name;
}

std::optional<std::string> spinner_glyph(const app::App& app) {
    static constexpr std::array<const char*, 10> kFrames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
    if (!app.agents->spinner_visible) return std::nullopt;
    // The modulo lets spinner_frame count on freely: frame 12 shows entry 2.
    return kFrames[app.agents->spinner_frame % kFrames.size()];
}

}  // namespace qarv::agents
