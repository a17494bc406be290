/*
 * Settles workspace trust in a fixed order: ask for the status, send the prompt, wait at the gate,
 * report the answer. The coroutine stays suspended at the gate until a decision arrives or the
 * gate closes, which holds back whatever awaits it.
 */
#include "startup/trust.hpp"

#include "server/proto_trust.hpp"
#include "server/record.hpp"
#include "startup/request.hpp"

namespace qarv::startup::trust {

asio::awaitable<void> resolve_workspace_trust(server::process::Client& client, EventSender& events,
                                              const std::optional<std::string>& cwd, TrustGateReceiver& gate) {
    namespace proto = server::proto_trust;
    // Every value handed to a co_await is a named local: GCC 12 mishandles braced
    // temporaries inside an awaited expression.
    Json status_params = proto::encode(proto::WorkspaceTrustStatusParams{cwd});
    Json reply = co_await request::call(client, "workspace/trust/status", std::move(status_params));
    auto status = server::record::decode<proto::WorkspaceTrustStatusResponse>(reply);
    // A malformed reply is an error, so it cannot pass for one without details, which ends the
    // exchange with no prompt.
    if (!status) throw Error("workspace/trust/status response", status.error().message);
    if (!status->details) co_return;

    StartupEvent prompt{StartupEvent::TrustPrompt{std::make_unique<WorkspaceTrustDetails>(std::move(*status->details))}};
    co_await send_event(events, std::move(prompt));
    std::optional<std::string> decision = co_await gate.recv();
    // A closed gate means nobody answered; it is raised as an error and not reported as a decline.
    if (!decision) throw Error("trust gate closed");

    // The decision string is forwarded unchanged, with the same cwd the status was asked for.
    Json decision_params = proto::encode(proto::WorkspaceTrustDecisionParams{std::move(*decision), cwd, std::nullopt});
    (void)co_await request::call(client, "workspace/trust/decision", std::move(decision_params));
}

}  // namespace qarv::startup::trust
