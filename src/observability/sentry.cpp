/*
 * Turns error records into crash reports and passes them to the installed client's sender.
 * init_sentry builds a Client from the endpoint and tags and swaps it in under the guard's mutex,
 * with g_active as a quick sign that one is there. capture_record then makes an event from a few
 * permitted fields, adds the stack, scrubs the texts, cuts them to size and enqueues the envelope.
 * Panics use the same way: on_terminate and report_uncaught log an error record and flush.
 * is_environmental stands apart and only classifies exceptions.
 */
#include "observability/sentry.hpp"

#include <atomic>
#include <cerrno>
#include <system_error>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/secrets.hpp"
#include "common/utf8.hpp"
#include "observability/crash_transport.hpp"
#include "observability/log.hpp"
#include "observability/logging.hpp"
#include "observability/scrub.hpp"

#ifndef QARV_SENTRY_DSN
#define QARV_SENTRY_DSN ""
#endif

namespace qarv::observability::sentry {

namespace transport = crash_transport;

namespace {

constexpr const char* kTarget = "qarv_rs::observability::sentry";
// QARV_VERSION has to be a string literal, since the two are joined at compile time.
constexpr const char* kRelease = "qarv@" QARV_VERSION;
constexpr const char* kServerName = "qarv-rs";

#if defined(__linux__)
constexpr const char* kOs = "linux";
#elif defined(__APPLE__)
constexpr const char* kOs = "macos";
#else
constexpr const char* kOs = "unknown";
#endif
#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#else
constexpr const char* kArch = "unknown";
#endif

// The record fields a report may carry.
constexpr std::string_view kAllowedFields[] = {"qarv_boundary", "fatal", "location", "err"};

// Set while a client is installed: the only cost of an error record otherwise.
std::atomic<bool> g_active{false};

// Written once by install_panic_hook and called at the end of on_terminate.
std::terminate_handler g_previous_terminate = nullptr;
std::atomic<bool> g_panicking{false};

Json field_value(const Field::Value& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            // The two text wrappers are reduced to their text; numbers and booleans keep their
            // JSON type.
            if constexpr (std::is_same_v<T, log::Quoted> || std::is_same_v<T, log::Display>)
                return v.text;
            else
                return v;
        },
        value);
}

// Rethrows to find the type. Error comes first so that its full() is used; a null pointer, a null
// C string or an unknown type gives "panic".
std::string payload_of(const std::exception_ptr& error) {
    if (!error) return "panic";
    try {
        std::rethrow_exception(error);
    } catch (const Error& e) {
        return e.full();
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& text) {
        return text;
    } catch (const char* text) {
        return text ? text : "panic";
    } catch (...) {
    }
    return "panic";
}

// The report comes from logging at error level, not from a direct call. The three field names are
// among kAllowedFields, or make_event would drop them.
void log_panic(const std::string& payload) {
    log(Level::Error, kTarget, fmt::format("qarv-rs panicked: {}", payload),
        {{"qarv_boundary", "panic"}, {"fatal", true}, {"location", "unknown"}});
}

[[noreturn]] void on_terminate() {
    // A second terminate inside this handler goes straight to the end.
    if (!g_panicking.exchange(true)) {
        log_panic(payload_of(std::current_exception()));
        flush();
    }
    // A terminate handler must not return, so abort follows in case the previous one does or there
    // is none.
    if (g_previous_terminate) g_previous_terminate();
    std::abort();
}

// `seen` remembers the texts scrubbed so far: the frames of one stack name the
// same few object files over and over.
void scrub_value(Json& value, std::unordered_map<std::string, std::string>& seen) {
    // Changes strings in place and descends into arrays and objects; object keys stay as they are.
    // Credentials are redacted before the paths, while a value containing a slash is still in one
    // piece.
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        auto found = seen.find(text);
        if (found == seen.end())
            found = seen.emplace(text, scrub::scrub_paths(secrets::redact(text, scrub::kFiltered))).first;
        text = found->second;
    } else if (value.is_array() || value.is_object()) {
        for (auto& item : value) scrub_value(item, seen);
    }
}

// Returns a shared pointer, so the caller's client stays alive even if replace_client swaps it out
// meanwhile. The lock is held only for the copy.
std::shared_ptr<Client> installed() {
    auto& guard = GUARD();
    std::lock_guard lock(guard.mutex);
    return guard.client;
}

}  // namespace

class Client {
public:
    Client(transport::Dsn dsn, Json tags, std::string environment)
        : tags(std::move(tags)), environment(std::move(environment)), sender(std::move(dsn), QARV_VERSION) {}

    // Both are constant after construction, so capture_record reads them without a lock.
    const Json tags;
    const std::string environment;
    transport::Transport sender;
};

Guard& GUARD() {
    // Built on first use, after the logging pipeline, so it is destroyed before
    // it: the sender stops while logging still works.
    static Guard guard;
    return guard;
}

std::optional<std::string> env_dsn(const EnvLookup& env) {
    auto dsn = env("SENTRY_DSN");
    // An empty or invalid UTF-8 value counts as unset, which lets init_sentry turn to the built-in
    // endpoint.
    if (!dsn || dsn->empty() || !utf8::is_valid(*dsn)) return std::nullopt;
    return dsn;
}

std::string_view builtin_dsn() { return QARV_SENTRY_DSN; }

namespace {
// Installs `next` (none: reporting off) under the guard; the old client is
// closed outside it, ending its transfers at once.
void replace_client(std::shared_ptr<Client> next) {
    std::shared_ptr<Client> previous;
    {
        auto& guard = GUARD();
        std::lock_guard lock(guard.mutex);
        // The flag changes under the same lock as the pointer: a thread that sees it set early
        // waits in installed() until the client is in place.
        g_active.store(next != nullptr);
        previous = std::exchange(guard.client, std::move(next));
    }
    // Done after the lock is released, so threads calling installed() do not wait for the closing.
    if (previous) previous->sender.close();
}
}  // namespace

bool init_sentry(bool enabled, bool headless, const Tags& tags, const EnvLookup& env) {
    return init_sentry(enabled, headless, tags, env, builtin_dsn());
}

bool init_sentry(bool enabled, bool headless, const Tags& tags, const EnvLookup& env, std::string_view builtin) {
    if (!enabled) return drop_client();
    const std::optional<std::string> from_env = env_dsn(env);
    // The string in from_env must outlive this call, as the view points into it. A value from the
    // environment that does not parse is not replaced by the built-in one.
    auto dsn = transport::parse_dsn(from_env ? std::string_view(*from_env) : builtin);
    if (!dsn) {
        // The DSN holds the project's key: it is never logged.
        log(Level::Debug, kTarget, "crash reporting off: no valid endpoint");
        return false;
    }
    Json scope = Json::object();
    scope["headless"] = headless ? "true" : "false";
    scope["os"] = kOs;
    scope["arch"] = kArch;
    // Comes last, so a caller's tag named "headless", "os" or "arch" replaces the value set above.
    for (const auto& [name, value] : tags) scope[name] = value;
    auto environment = env("SENTRY_ENVIRONMENT");
    if (!environment || environment->empty()) environment = "production";

    replace_client(std::make_shared<Client>(std::move(*dsn), std::move(scope), std::move(*environment)));
    return true;
}

bool drop_client() {
    replace_client(nullptr);
    return false;
}

void init_pre_ready(const Tags& tags, const EnvLookup& env) {
    // Starts reporting early only when the environment names an endpoint; the built-in one is left
    // to init_sentry.
    if (!env_dsn(env)) return;
    (void)init_sentry(true, false, tags, env);
}

void flush(std::chrono::milliseconds limit) {
    if (!g_active.load()) return;
    if (auto client = installed()) (void)client->sender.flush(limit);
}

void install_panic_hook() {
    static std::once_flag once;
    // Once only: a second set_terminate would return on_terminate itself as the previous handler,
    // and it would then call itself without end.
    std::call_once(once, [] { g_previous_terminate = std::set_terminate(&on_terminate); });
}

// For an exception that was caught: it reports like on_terminate but returns to the caller.
void report_uncaught(const std::exception_ptr& error) {
    log_panic(payload_of(error));
    flush();
}

Json make_event(const logging::Record& record, const Json& tags, std::string_view environment) {
    Json event = Json::object();
    event["event_id"] = transport::new_event_id();
    event["timestamp"] = transport::rfc3339_now();
    event["platform"] = "native";
    event["level"] = "error";
    event["logger"] = std::string(record.target);
    // Cut before the scrub too, so that a huge record costs no more than a small one.
    event["message"] = Json{{"formatted", transport::cut_text(record.message)}};
    event["release"] = kRelease;
    event["environment"] = std::string(environment);
    event["server_name"] = kServerName;
    event["tags"] = tags;
    Json extra = Json::object();
    // Works as a permit list: a field with another name is left out of the report. If a record
    // carries a name twice, the later value wins.
    for (std::string_view name : kAllowedFields)
        for (const auto& field : record.fields)
            if (field.name == name) {
                Json value = field_value(field.value);
                transport::cut_texts(value);
                extra[std::string(name)] = std::move(value);
            }
    event["extra"] = std::move(extra);
    return event;
}

Json scrub_event(Json event) {
    if (auto user = event.find("user"); user != event.end() && user->is_object()) user->erase("ip_address");
    event.erase("breadcrumbs");
    // The named fields first, then every text of the event.
    std::unordered_map<std::string, std::string> seen;
    if (auto message = event.find("message"); message != event.end()) scrub_value(*message, seen);
    if (auto exception = event.find("exception"); exception != event.end()) scrub_value(*exception, seen);
    if (auto extra = event.find("extra"); extra != event.end()) scrub_value(*extra, seen);
    // Meets the texts scrubbed above a second time. scrub_paths leaves its own output alone: in
    // "[Filtered]/main.rs" the slash starts a one-level path, which stays.
    scrub_value(event, seen);
    return event;
}

Json before_send(Json event) { return scrub_event(std::move(event)); }

void capture_record(const logging::Record& record) {
    if (!g_active.load(std::memory_order_acquire)) return;
    // The client may have been dropped since the flag was read, hence the second test.
    auto client = installed();
    if (!client) return;
    Json event = make_event(record, client->tags, client->environment);
    event["threads"] = transport::threads_value(transport::capture_stack());
    event = before_send(std::move(event));
    // Cut again after the scrub, because a replacement can be longer than what it replaces: "/a/b"
    // has 4 characters, "[Filtered]/b" has 12.
    transport::cut_texts(event);
    if (auto envelope = transport::make_envelope(std::move(event))) (void)client->sender.enqueue(std::move(*envelope));
}

namespace {

bool environmental_code(const std::error_code& code) {
    // The numbers below mean errno values only in these two categories; another category may use
    // the same number for something else.
    if (code.category() != std::generic_category() && code.category() != std::system_category()) return false;
    const int value = code.value();
    return value == EPIPE || value == ENOSPC || value == EIO;
}

}  // namespace

// Looks for a broken pipe, a full disk or an I/O error anywhere in the chain. A runtime_error
// thrown with a nested ENOSPC system_error takes two rounds: the first finds no code and moves to
// the cause, the second returns true. A null pointer gives false, and the walk stops after 64
// levels.
bool is_environmental(const std::exception_ptr& error) {
    std::exception_ptr current = error;
    // Walk the nesting chain: std::throw_with_nested keeps the causes inside.
    for (int depth = 0; current && depth < 64; ++depth) {
        try {
            std::rethrow_exception(current);
        } catch (const std::system_error& e) {
            if (environmental_code(e.code())) return true;
            // `e` stays valid here, since the exception being handled lives until its handler
            // ends. Without a nested cause the null pointer ends the loop.
            current = nullptr;
            if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) current = nested->nested_ptr();
        } catch (const std::exception& e) {
            current = nullptr;
            if (auto* nested = dynamic_cast<const std::nested_exception*>(&e)) current = nested->nested_ptr();
        } catch (...) {
            current = nullptr;
        }
    }
    return false;
}

}  // namespace qarv::observability::sentry
