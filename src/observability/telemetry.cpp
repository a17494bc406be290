#include "observability/telemetry.hpp"

#include <algorithm>
#include <vector>

#include "event_loop/app.hpp"
#include "observability/log.hpp"

namespace qarv::telemetry {

namespace {
constexpr const char* kTarget = "qarv_rs::telemetry";
}

void enqueue(app::App& app, std::string name, server::json::Json properties) {
    if (!app.telemetry_tx) return;
    auto sent = app.telemetry_tx->try_send(TelemetryEvent{std::move(name), std::move(properties)});
    if (!sent) observability::log(observability::Level::Warn, kTarget, "telemetry queue full, event dropped", {{"name", sent.error().value.name}});
}

void slash_command_used(app::App& app, std::string_view command, std::string_view command_type) {
    while (command.starts_with('/')) command.remove_prefix(1);
    enqueue(app, "qarv.slash_command_used",
            server::json::Json{{"command", std::string(command)}, {"command_type", std::string(command_type)}});
}

void user_cancelled_action(app::App& app, std::string_view action) {
    enqueue(app, "qarv.user_cancelled_action", server::json::Json{{"action", std::string(action)}});
}

void record_mentions(const std::optional<rt::Sender<TelemetryEvent>>& tx, const std::optional<server::json::Json>& mentions) {
    if (!tx || !mentions || !mentions->is_object()) return;
    const auto count = mentions->find("count");
    if (count == mentions->end() || !count->is_number_unsigned() || count->get<std::uint64_t>() == 0) return;
    auto copy = *tx;
    (void)copy.try_send(TelemetryEvent{"qarv.at_mention_inserted", bmap(*mentions)});
}

server::json::Json bmap(const server::json::Json& value) {
    server::json::Json sorted = server::json::Json::object();
    if (!value.is_object()) return sorted;
    std::vector<const std::string*> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(&it.key());
    std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    for (const std::string* key : keys) sorted[*key] = value.at(*key);
    return sorted;
}

void send(server::process::Client&, std::string, TelemetryEvent event) {
    observability::log(observability::Level::Debug, kTarget, "event not delivered", {{"name", event.name}});
}

asio::awaitable<void> flush(server::process::Client& client, std::string session_id,
                            rt::Receiver<TelemetryEvent>& rx) {
    while (auto event = rx.try_recv()) send(client, session_id, std::move(*event));
    co_return;
}

}  // namespace qarv::telemetry
