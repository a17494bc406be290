/*
 * Creates the UI's bounded channels and splits their ends between the background tasks and the
 * event loop. `connect` puts most senders into slots inside `app` and gathers the receivers in a
 * UiChannels; the Loaded sender has no slot and travels in the result. `UiChannels::sources` then
 * uses up that result, adds the receivers made elsewhere and yields the set the loop waits on. Run
 * `connect` before any task that should report, because a task finds its sender only in the slot.
 */
#include "event_loop/channels.hpp"
#include "commands/agents.hpp"
#include "approval/approval.hpp"
#include "commands/event/event.hpp"
#include "connector_auth/connector_auth.hpp"
#include "observability/feedback.hpp"
#include "config/log_level_picker.hpp"
#include "mcp/mcp.hpp"
#include "mcp/mcp_oauth.hpp"
#include "config/model_picker.hpp"
#include "transcript/turn_summary.hpp"
#include "transcript/older_history.hpp"
#include "composer/paste_image.hpp"
#include "message_queue/events.hpp"
#include "resume_picker/resume_picker.hpp"
#include "rewind/rewind.hpp"
#include "subagents/subagents.hpp"
#include "config/theme_picker.hpp"
#include "config/thinking_picker.hpp"
#include "event_loop/voice_state.hpp"
#include "utils/file_index.hpp"

#include <utility>

namespace qarv::channels {

namespace {

// Creates one channel, puts its sender into `slot` and returns the receiver.
template <typename T>
rt::Receiver<T> install(std::optional<rt::Sender<T>>& slot, std::size_t cap) {
    auto [tx, rx] = rt::channel<T>(cap);
    slot = std::move(tx);
    // The explicit move is needed: `rx` is a structured binding, not a plain local variable, so a
    // return would not move it by itself.
    return std::move(rx);
}

}  // namespace

UiChannels connect(app::App& app) {
    using namespace capacity;
    auto [config_tx, config_rx] = rt::channel<config_fields::Loaded>(kConfigFields);
    auto theme = install(app.theme_picker->sender, kPicker);
    auto model = install(app.model_picker->sender, kPicker);
    auto log_level = install(app.log_level_picker->sender, kPicker);
    auto thinking = install(app.thinking_picker->sender, kPicker);
    auto agents = install(app.agents->agent_tx, kPicker);
    auto resume = install(app.resume_picker->sender, kResumePicker);
    auto rewind = install(app.rewind->sender, kRewind);
    auto mcp = install(app.mcp->events, kMcp);
    auto mcp_oauth = install(app.mcp_oauth->events, kMcpOAuth);
    auto connector = install(app.connector_auth->events, kConnectorAuth);
    auto command = install(app.commands->sender, kCommand);
    auto queue = install(app.queue->sender, kQueue);
    auto approval = install(app.approval->tx, kApproval);
    auto feedback = install(app.feedback->events, kFeedback);
    auto turn_summary = install(app.narrator->sender, kTurnSummary);
    auto paste = install(app.pasted_images->sender, kPasteImage);
    auto voice = install(app.voice->sender, kVoice);
    auto child = install(app.subagents->child_events, kChildSession);
    auto older = install(app.older_history->sender, kOlderHistory);
    auto telemetry = install(app.telemetry_tx, kTelemetry);
    // Filled by position, so the order must follow the members of FeatureReceivers, not the order
    // of creation above: `paste` stands before `turn_summary` here although it is created after
    // it.
    FeatureReceivers features{std::move(config_rx), std::move(theme),     std::move(model),
                              std::move(log_level), std::move(thinking),  std::move(agents),
                              std::move(resume),    std::move(rewind),    std::move(mcp),
                              std::move(mcp_oauth), std::move(connector), std::move(command),
                              std::move(queue),     std::move(approval),  std::move(feedback),
                              std::move(paste),     std::move(turn_summary), std::move(voice)};
    // The inner braces initialise the LoadedSender base, then comes the FeatureReceivers base,
    // then UiChannels' own members in their declared order.
    return UiChannels{{std::move(config_tx)}, std::move(features), std::move(child), std::move(older),
                      std::move(telemetry)};
}

EventSources UiChannels::sources(rt::Receiver<server::process::Notification> notifications,
                                 startup::EventReceiver startup,
                                 utils::file_index::VersionReceiver file_index_version,
                                 utils::file_index::RankingReceiver file_rankings,
                                 rt::WatchReceiver<std::uint64_t> highlight_ready) && {
    // Moved into a local so that this sender dies when the function returns. If it stayed in the
    // UiChannels object, the config channel would keep a sender for as long as that object lives.
    auto dropped = std::move(config_tx);
    // The cast picks out the FeatureReceivers base, so one move carries the feature receivers over
    // together; the members moved separately here are not part of that base.
    return EventSources{{std::move(notifications), std::move(startup)},
                        std::move(static_cast<FeatureReceivers&>(*this)),
                        std::move(telemetry),
                        std::move(file_index_version),
                        std::move(child_session),
                        std::move(older_history),
                        std::move(file_rankings),
                        std::move(highlight_ready)};
}

}  // namespace qarv::channels
