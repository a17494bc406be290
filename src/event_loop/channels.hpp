// The bounded channels through which background tasks report to the event
// loop, one per feature, created together at start-up.
//
//   auto ui = channels::connect(app);            // senders into their slots in `app`
//   auto config_tx = ui.config_tx;               // the loop's clone
//   auto sources = std::move(ui).sources(notifications, startup_rx, file_index_version);
//
// Counted families: the task takes `app.in_flight.enter()` before it starts and
// carries the guard in its event; the guard is released when the event is
// applied (by the loop or the handler) or dropped because it could not be
// delivered (empty slot, loop gone).
#pragma once

#include <cstddef>

#include "event_loop/app.hpp"
#include "commands/event/event.hpp"
#include "config/config_fields.hpp"
#include "message_queue/events.hpp"
#include "rt/channel.hpp"
#include "rt/watch.hpp"
#include "server/process.hpp"
#include "startup/events.hpp"
#include "approval/approval.hpp"
#include "commands/agents.hpp"
#include "composer/paste_image.hpp"
#include "config/log_level_picker.hpp"
#include "config/model_picker.hpp"
#include "config/theme_picker.hpp"
#include "config/thinking_picker.hpp"
#include "connector_auth/connector_auth.hpp"
#include "mcp/mcp.hpp"
#include "mcp/mcp_oauth.hpp"
#include "observability/feedback.hpp"
#include "resume_picker/resume_picker.hpp"
#include "rewind/rewind.hpp"
#include "subagents/child.hpp"
#include "transcript/older_history.hpp"
#include "transcript/turn_summary.hpp"
#include "utils/file_index.hpp"

namespace qarv::channels {

namespace capacity {
inline constexpr std::size_t kConfigFields = 1;
inline constexpr std::size_t kPicker = 1;  // theme, model, log level, thinking, agents
inline constexpr std::size_t kResumePicker = 8;
inline constexpr std::size_t kRewind = 8;
inline constexpr std::size_t kMcp = 8;
inline constexpr std::size_t kMcpOAuth = 8;
inline constexpr std::size_t kConnectorAuth = 8;
inline constexpr std::size_t kCommand = 16;
inline constexpr std::size_t kQueue = 32;
inline constexpr std::size_t kApproval = 4;
inline constexpr std::size_t kFeedback = 2;
inline constexpr std::size_t kTurnSummary = 2;
inline constexpr std::size_t kPasteImage = 8;
inline constexpr std::size_t kVoice = 256;
inline constexpr std::size_t kChildSession = 8;
inline constexpr std::size_t kOlderHistory = 1;
inline constexpr std::size_t kTelemetry = 64;
}  // namespace capacity

// The receivers of the feature channels that `connect` hands over and the
// loop's sources keep, in the order both hold them.
struct FeatureReceivers {
    rt::Receiver<config_fields::Loaded> config;
    rt::Receiver<theme_picker::Event> theme_picker;
    rt::Receiver<model_picker::Event> model_picker;
    rt::Receiver<log_level_picker::Event> log_level_picker;
    rt::Receiver<thinking_picker::Event> thinking_picker;
    rt::Receiver<agents::Event> agents;
    rt::Receiver<resume_picker::Event> resume_picker;
    rt::Receiver<rewind::Event> rewind;
    rt::Receiver<mcp::Event> mcp;
    rt::Receiver<mcp_oauth::Event> mcp_oauth;
    rt::Receiver<connector_auth::Event> connector_auth;
    rt::Receiver<commands::event::CommandEvent> command;
    rt::Receiver<message_queue::events::QueueEvent> queue;
    rt::Receiver<approval::Event> approval;
    rt::Receiver<feedback::Event> feedback;
    rt::Receiver<paste_image::Event> paste_image;
    rt::Receiver<turn_summary::Event> turn_summary;
    rt::Receiver<voice::VoiceEvent> voice;
};

// The receivers made outside `connect`: the app-server's notifications and the
// start-up events.
struct OutsideReceivers {
    rt::Receiver<server::process::Notification> notifications;
    startup::EventReceiver startup;
};

// Every receiver the loop's select waits on, except terminal input and the
// server-closed flag. Bases come first, so the members are held (and released
// in reverse) in the order: notifications, start-up events, the feature
// channels, telemetry, the file-index version, child sessions, older history.
struct EventSources : OutsideReceivers, FeatureReceivers {
    rt::Receiver<telemetry::TelemetryEvent> telemetry;
    utils::file_index::VersionReceiver file_index_version;
    rt::Receiver<subagents::child::Event> child_session;
    rt::Receiver<older_history::Event> older_history;
    // Rankings of a large file index done off the loop; grammars compiled off
    // it (the count so far). Without a sender both arms end at once.
    utils::file_index::RankingReceiver file_rankings;
    rt::WatchReceiver<std::uint64_t> highlight_ready;
};

struct LoadedSender {
    rt::Sender<config_fields::Loaded> config_tx;
};

// What `connect` returns: the Loaded sender, then the receivers.
struct UiChannels : LoadedSender, FeatureReceivers {
    rt::Receiver<subagents::child::Event> child_session;
    rt::Receiver<older_history::Event> older_history;
    rt::Receiver<telemetry::TelemetryEvent> telemetry;

    // Drops the Loaded sender held here: take a clone of `config_tx` first.
    EventSources sources(rt::Receiver<server::process::Notification> notifications, startup::EventReceiver startup,
                         utils::file_index::VersionReceiver file_index_version,
                         utils::file_index::RankingReceiver file_rankings = {},
                         rt::WatchReceiver<std::uint64_t> highlight_ready = {}) &&;
};

// Creates every feature channel; the senders go into their slots in `app`
// (replacing earlier ones), the Loaded sender into the result.
UiChannels connect(app::App& app);

}  // namespace qarv::channels
