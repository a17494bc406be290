// The crash-report client's wire side: the DSN, the event and its envelope, and
// one sender thread that posts envelopes over libcurl.
//
//   auto dsn = crash_transport::parse_dsn(text);     // nothing: reporting stays off
//   dsn->envelope_url();   // "https://host[:port][/prefix]/api/42/envelope/"
//   crash_transport::Transport transport(*dsn);
//   transport.enqueue(crash_transport::make_envelope(event));
//   transport.flush(5s);   // true when everything queued was delivered
//
// The transport keeps at most 30 envelopes waiting (more are dropped), posts
// with libcurl's default trust and no redirects, and logs its own failures at
// debug level only, so a failed report never causes another. Closing it ends
// its transfers at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qarv::observability::crash_transport {

using Json = nlohmann::ordered_json;

// Longest text in a report, in bytes.
inline constexpr std::size_t kMaxText = 2048;
// Largest envelope, in bytes.
inline constexpr std::size_t kMaxEnvelope = 64 * 1024;
// Envelopes that may wait for the sender.
inline constexpr std::size_t kMaxQueued = 30;
// Frames captured for a report's stack.
inline constexpr int kMaxFrames = 64;

// "{scheme}://{key}[:secret]@{host}[:port][/prefix]/{project}".
struct Dsn {
    std::string scheme;  // "http" or "https"
    std::string public_key;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string path_prefix;  // "" or "/a/b"
    std::string project_id;   // digits

    std::string envelope_url() const;
    // The X-Sentry-Auth header's value.
    std::string auth_header(std::string_view client_version) const;
};

// Nothing when the text is not an http(s) URL with a key, a host and a numeric
// project id as its last path segment.
std::optional<Dsn> parse_dsn(std::string_view text);

struct Frame {
    std::uintptr_t address = 0;
    std::string function;  // demangled when the symbol is known
    std::string module;    // the object file's path
};

// The calling thread's stack, innermost frame first, at most kMaxFrames.
std::vector<Frame> capture_stack();

// 32 random lower-case hex digits.
std::string new_event_id();
// "2025-06-01T10:20:30.123456Z".
std::string rfc3339_now();

// `text` cut to at most `limit` bytes at a character boundary.
std::string cut_text(std::string_view text, std::size_t limit = kMaxText);
// Every string inside `value` cut by `cut_text`.
void cut_texts(Json& value);

// The event's "threads" member for these frames (outermost first on the wire).
Json threads_value(const std::vector<Frame>& frames);

// The envelope of one event, at most kMaxEnvelope bytes: the stack goes first
// when it is too big, then the extra data; nothing when even that is too big.
std::optional<std::string> make_envelope(Json event);

class Transport {
public:
    Transport(Dsn dsn, std::string client_version);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // Queues one envelope; false when the queue is full or the transport closed.
    bool enqueue(std::string envelope);
    // Waits until nothing is queued or in flight, or `limit` has passed. True
    // when everything was delivered (or failed) in time.
    bool flush(std::chrono::milliseconds limit);
    // Ends every transfer at once and stops the sender; idempotent.
    void close();

    // Envelopes queued or in flight.
    std::size_t pending() const;

private:
    void run();

    const Dsn dsn_;
    const std::string url_;
    const std::string auth_;
    void* multi_ = nullptr;  // CURLM*
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::string> queue_;
    std::size_t in_flight_ = 0;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace qarv::observability::crash_transport
