/*
 * Turns user actions into named events with properties, queues them without waiting and carries
 * them to the app-server as requests. The helpers for single actions build a small property map
 * and pass it to `enqueue`. `deliver` makes one request; `send` spawns it for a single event,
 * while `flush` empties the queue and runs one delivery task per event. A full queue or a failed
 * request ends as a log line, but cancellation passes through `deliver` to its task.
 */
#include "observability/telemetry.hpp"

#include <vector>

#include "common/error.hpp"
#include "common/utf8.hpp"
#include "event_loop/app.hpp"
#include "observability/log.hpp"
#include "rt/detail/wait.hpp"
#include "rt/race.hpp"
#include "rt/spawn.hpp"
#include "rt/time.hpp"
#include "server/process.hpp"

namespace qarv::telemetry {

namespace {

constexpr const char* kTarget = "qarv_rs::telemetry";

// Counts decoded code points, not bytes or visible characters: a two-byte "é" counts 1, an "e"
// followed by a combining accent counts 2. The loop ends only if each decode step advances by at
// least one byte.
std::size_t count_chars(std::string_view text) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < text.size(); ++n) i += utf8::decode(text, i).len;
    return n;
}

// Runs every delivery as a task of its own and completes when all have ended.
asio::awaitable<void> deliver_all(std::shared_ptr<server::process::Client> client, std::string session_id,
                                  std::vector<TelemetryEvent> events) {
    auto ex = co_await asio::this_coro::executor;
    struct Join {
        std::size_t running = 0;
        rt::detail::Parker* parker = nullptr;
    };
    rt::detail::Parker parker(ex);
    auto join = std::make_shared<Join>();
    join->parker = &parker;
    // Abandoned (the time limit won): the deliveries are aborted after the
    // parker is unhooked, so none of them wakes a parker that is gone.
    std::vector<rt::ScopedTask> tasks;
    tasks.reserve(events.size());
    // Declared after `tasks`, so it is destroyed first: the parker pointer is cleared before the
    // task destructors abort deliveries whose `Done` would otherwise use it.
    struct Detach {
        std::shared_ptr<Join> join;
        ~Detach() { join->parker = nullptr; }
    } detach{join};
    for (auto& event : events) {
        // Counted before the spawn, so that the matching decrement can't come first and wrap the
        // unsigned count.
        ++join->running;
        tasks.emplace_back(rt::spawn(
            ex, [](std::shared_ptr<Join> j, std::shared_ptr<server::process::Client> c, std::string id,
                   TelemetryEvent ev) -> asio::awaitable<void> {
                // The destructor runs on return and on an exception alike, so an aborted delivery
                // is counted off too. The lambda captures nothing and takes its state as
                // parameters, because these live in the coroutine frame while the closure itself
                // is a temporary.
                struct Done {
                    std::shared_ptr<Join> j;
                    ~Done() {
                        --j->running;
                        if (j->parker) j->parker->wake();
                    }
                } done{j};
                co_await deliver(std::move(c), std::move(id), std::move(ev));
            }(join, client, session_id, std::move(event))));
    }
    while (join->running > 0) co_await parker.park(rt::detail::Clock::time_point::max());
}

}  // namespace

void enqueue(const std::optional<Sender>& tx, std::string name, Properties properties) {
    if (!tx) return;
    Sender sender = *tx;
    auto sent = sender.try_send(TelemetryEvent{std::move(name), std::move(properties)});
    // The name was moved into the event, so the warning reads it from the event handed back in the
    // error.
    if (!sent)
        observability::log(observability::Level::Warn, kTarget, "telemetry queue full; dropping event",
                           {{"name", sent.error().value.name}});
}

void record(const std::optional<Sender>& tx, std::string name, Properties properties) {
    enqueue(tx, std::move(name), std::move(properties));
}

void enqueue(app::App& app, std::string name, Properties properties) {
    enqueue(app.telemetry_tx, std::move(name), std::move(properties));
}

// A value that is not an object still queues the event, with an empty property map.
void enqueue(app::App& app, std::string name, const Json& properties) {
    enqueue(app.telemetry_tx, std::move(name), bmap(properties));
}

void user_copied_text(app::App& app, std::string_view text) {
    enqueue(app, "qarv.user_copied_text", Properties{{"text_length", Json(count_chars(text))}});
}

// Only leading slashes go: "//help" is recorded as "help", "/a/b" as "a/b". A lone "/" leaves an
// empty name, and the event is still queued.
void slash_command_used(app::App& app, std::string_view command, std::string_view command_type) {
    while (command.starts_with('/')) command.remove_prefix(1);
    enqueue(app, "qarv.slash_command_used",
            Properties{{"command", Json(std::string(command))}, {"command_type", Json(std::string(command_type))}});
}

void voice_mode_toggled(app::App& app, bool enabled) {
    enqueue(app, "qarv.voice_mode_toggled", Properties{{"enabled", Json(enabled)}});
}

void user_cancelled_action(app::App& app, std::string_view action) {
    enqueue(app, "qarv.user_cancelled_action", Properties{{"action", Json(std::string(action))}});
}

std::optional<Properties> mention_properties(const std::optional<Json>& stats, std::string_view message_id) {
    if (!stats || !stats->is_object()) return std::nullopt;
    const auto count = stats->find("count");
    // A count written as a floating-point number, such as 2.0, is refused here like a missing one.
    if (count == stats->end() || !count->is_number_integer()) return std::nullopt;
    // Unsigned values are compared as unsigned, since one above the signed 64-bit maximum would
    // turn negative in a signed read and look like no mention.
    if (count->is_number_unsigned() ? count->get<std::uint64_t>() == 0 : count->get<std::int64_t>() <= 0)
        return std::nullopt;
    Properties props;
    props["nb_mentions"] = *count;
    const auto types = stats->find("contextTypes");
    // Passed on whatever its type; when absent, the key is still present with null.
    props["context_types"] = types != stats->end() ? *types : Json(nullptr);
    const auto extensions = stats->find("fileExtensions");
    // Stricter than the context types: anything but an object with at least one entry, {}
    // included, becomes null.
    props["file_extensions"] =
        extensions != stats->end() && extensions->is_object() && !extensions->empty() ? *extensions : Json(nullptr);
    props["message_id"] = std::string(message_id);
    return props;
}

void at_mention_inserted(const std::optional<Sender>& tx, const std::optional<Json>& stats,
                         std::string_view message_id) {
    if (auto props = mention_properties(stats, message_id))
        enqueue(tx, "qarv.at_mention_inserted", std::move(*props));
}

void record_mentions(const std::optional<Sender>& tx, const std::optional<Json>& stats, std::string_view message_id) {
    at_mention_inserted(tx, stats, message_id);
}

Properties bmap(const Json& value) {
    Properties props;
    if (!value.is_object()) return props;
    for (auto it = value.begin(); it != value.end(); ++it) props[it.key()] = it.value();
    return props;
}

Json record_params(std::string_view session_id, const TelemetryEvent& event, bool correlate_last_request) {
    // Starts as an object so that an event without properties sends {} and not null.
    Json properties = Json::object();
    for (const auto& [key, value] : event.properties) properties[key] = value;
    Json params = Json::object();
    params["sessionId"] = std::string(session_id);
    params["name"] = event.name;
    params["properties"] = std::move(properties);
    params["correlateLastRequest"] = correlate_last_request;
    return params;
}

// `shared_from_this` gives the delivery its own share of the client, which therefore must already
// be owned by a shared_ptr.
void send(const asio::any_io_executor& ex, server::process::Client& client, std::string session_id,
          TelemetryEvent event) {
    (void)rt::spawn(ex, deliver(client.shared_from_this(), std::move(session_id), std::move(event)));
}

// The parameters are taken by value because the coroutine may outlive the caller's variables.
asio::awaitable<void> deliver(std::shared_ptr<server::process::Client> client, std::string session_id,
                              TelemetryEvent event) {
    std::string failure;
    try {
        co_await client->request("telemetry/record", record_params(session_id, event));
        co_return;
    } catch (const asio::system_error& e) {
        // Cancellation is rethrown so that the task ends as aborted instead of logging a failed
        // delivery. This handler must stay ahead of the std::exception one, which would catch the
        // same error and swallow it.
        if (e.code() == asio::error::operation_aborted) throw;
        failure = e.what();
    } catch (const Error& e) {
        failure = e.full();
    } catch (const std::exception& e) {
        failure = e.what();
    }
    observability::log(observability::Level::Debug, kTarget, "telemetry record failed",
                       {{"error", failure}, {"name", event.name}});
}

asio::awaitable<void> flush(server::process::Client& client, std::string session_id, rt::Receiver<TelemetryEvent>& rx,
                            std::chrono::milliseconds limit) {
    // Drained before the first wait, so events queued while the replies are outstanding are not
    // part of this flush.
    std::vector<TelemetryEvent> events;
    while (auto event = rx.try_recv()) events.push_back(std::move(*event));
    if (events.empty()) co_return;
    // One limit covers all deliveries together, not each. When the sleep wins, abandoning
    // `deliver_all` runs its cleanup and aborts the unfinished tasks.
    co_await rt::race(deliver_all(client.shared_from_this(), std::move(session_id), std::move(events)),
                      rt::sleep_for(limit));
}

}  // namespace qarv::telemetry
