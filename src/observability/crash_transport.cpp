/*
 * Collects the parts of a crash report (stack frames, event id, time, shortened texts), packs an
 * event into a Sentry envelope and posts envelopes from a worker thread through libcurl's multi
 * interface. enqueue adds to a bounded queue and wakes the worker, which moves bodies into at most
 * two parallel transfers. queue_, in_flight_ and closing_ are shared under mutex_, and idle_ tells
 * flush when they change. Without a loaded libcurl or a multi handle no worker starts and enqueue
 * refuses everything. close has to join the worker before the multi handle is freed.
 */
#include "observability/crash_transport.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstddef>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "common/libcurl.hpp"
#include "common/url.hpp"
#include "common/utf8.hpp"
#include "observability/log.hpp"

namespace qarv::observability::crash_transport {

namespace {

constexpr const char* kTarget = "qarv_rs::observability::crash_transport";
// The longest one report may take on the wire; a flush gives up much sooner.
constexpr long kTransferTimeoutMs = 30'000;
constexpr long kConnectTimeoutMs = 10'000;
// Transfers running at the same time.
constexpr std::size_t kParallel = 2;

bool all_digits(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Names that are not mangled C++, such as those of C functions, fail to demangle and come back
// unchanged. The result buffer is allocated with malloc, hence the free.
std::string demangle(const char* name) {
    int status = 0;
    char* out = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status != 0 || !out) return name;
    std::string text(out);
    std::free(out);
    return text;
}

// Reporting fewer bytes than were given would make libcurl fail the transfer, so the full size is
// returned although nothing is kept.
std::size_t discard_body(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// One post in flight: the easy handle owns copies of everything it sends.
struct Post {
    const libcurl::Api& curl;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    explicit Post(const libcurl::Api& api) : curl(api) {}
    // libcurl does not copy the header list, so the list is freed after the handle that points to
    // it. The handle must already be out of the multi handle, which run sees to.
    ~Post() {
        if (easy) curl.easy_cleanup(easy);
        if (headers) curl.slist_free_all(headers);
    }
};

// The loaded libcurl; only called once multi_ exists, which needs a loaded library.
const libcurl::Api& curl() { return *libcurl::api(); }

}  // namespace

std::string Dsn::envelope_url() const {
    std::string out = scheme + "://" + host;
    if (port) out += ":" + std::to_string(*port);
    out += path_prefix + "/api/" + project_id + "/envelope/";
    return out;
}

std::string Dsn::auth_header(std::string_view client_version) const {
    return fmt::format("Sentry sentry_version=7, sentry_key={}, sentry_client=qarv/{}", public_key, client_version);
}

// The last path segment is the project id and must be all digits; the segments before it become
// the prefix. Segments a, b and 42 give the prefix "/a/b" and project 42.
std::optional<Dsn> parse_dsn(std::string_view text) {
    if (text.empty()) return std::nullopt;
    auto u = url::parse(text);
    if (!u || (u->scheme != "http" && u->scheme != "https") || !u->host || u->host->empty()) return std::nullopt;
    if (u->username.empty() || u->opaque_path || u->path.empty()) return std::nullopt;
    const std::string& project = u->path.back();
    if (!all_digits(project)) return std::nullopt;
    Dsn dsn;
    dsn.scheme = u->scheme;
    dsn.public_key = url::percent_decode(u->username);
    dsn.host = *u->host;
    dsn.port = u->port;
    for (std::size_t i = 0; i + 1 < u->path.size(); ++i) dsn.path_prefix += "/" + u->path[i];
    dsn.project_id = project;
    return dsn;
}

namespace {

// The loader's counts of objects loaded and unloaded so far: what dladdr says
// of an address holds while neither changes.
using LoaderGeneration = std::pair<unsigned long long, unsigned long long>;

LoaderGeneration loader_generation() {
    LoaderGeneration out{};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t size, void* data) -> int {
            // The C library passes the size of the struct it filled in; a shorter one lacks these
            // counters, and the result then stays at zero for both.
            if (size >= offsetof(dl_phdr_info, dlpi_subs) + sizeof(info->dlpi_subs))
                *static_cast<LoaderGeneration*>(data) = {info->dlpi_adds, info->dlpi_subs};
            return 1;  // every object carries the same counts: the first is enough
        },
        &out);
    return out;
}

// Function and module of the addresses of earlier stacks. dladdr scans the
// symbol table of the object an address is in, which took more than half of
// building a report; reports come from the same few places again and again.
struct ResolvedFrames {
    struct Names {
        std::string function;
        std::string module;
    };
    // Checked before a stack is added, so the map can pass this limit by up to one stack's worth
    // of addresses before it is cleared.
    static constexpr std::size_t kMaxAddresses = 4096;
    std::mutex mutex;
    LoaderGeneration generation;
    std::unordered_map<std::uintptr_t, Names> names;
};

ResolvedFrames& resolved_frames() {
    static ResolvedFrames cache;
    return cache;
}

// Either name may stay empty: dladdr can know the module of an address without finding a symbol
// for it, or know nothing at all.
ResolvedFrames::Names resolve(void* address) {
    ResolvedFrames::Names names;
    Dl_info info{};
    if (::dladdr(address, &info) != 0) {
        if (info.dli_sname) names.function = demangle(info.dli_sname);
        if (info.dli_fname) names.module = info.dli_fname;
    }
    return names;
}

}  // namespace

// Frames come innermost first, starting in this function. The cache lock is held through the loop,
// so threads that capture at the same time take turns.
std::vector<Frame> capture_stack() {
    std::array<void*, kMaxFrames> addresses{};
    const int n = ::backtrace(addresses.data(), kMaxFrames);
    std::vector<Frame> frames;
    frames.reserve(static_cast<std::size_t>(std::max(n, 0)));
    const LoaderGeneration generation = loader_generation();
    auto& cache = resolved_frames();
    std::lock_guard lock(cache.mutex);
    // A load or unload can put other code at an address seen before, so a changed generation
    // empties the cache.
    if (cache.generation != generation || cache.names.size() > ResolvedFrames::kMaxAddresses) {
        cache.names.clear();
        cache.generation = generation;
    }
    for (int i = 0; i < n; ++i) {
        void* address = addresses[static_cast<std::size_t>(i)];
        Frame frame;
        frame.address = reinterpret_cast<std::uintptr_t>(address);
        auto found = cache.names.find(frame.address);
        // Failed lookups are stored too, as empty names, so they are not repeated.
        if (found == cache.names.end()) found = cache.names.emplace(frame.address, resolve(address)).first;
        frame.function = found->second.function;
        frame.module = found->second.module;
        frames.push_back(std::move(frame));
    }
    return frames;
}

// Two 64-bit draws, each padded to 16 hex digits, give 32 digits. The engine belongs to its
// thread, so no lock is needed.
std::string new_event_id() {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    return fmt::format("{:016x}{:016x}", engine(), engine());
}

// UTC with microseconds: the division drops the last three digits, so 123456789 ns prints as
// .123456.
std::string rfc3339_now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    ::gmtime_r(&ts.tv_sec, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, ts.tv_nsec / 1000);
}

// The cut point comes from utf8::floor_boundary and not from the limit itself, because cutting
// inside a multi-byte character would leave invalid UTF-8.
std::string cut_text(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return std::string(text);
    return std::string(text.substr(0, utf8::floor_boundary(text, limit)));
}

// Walks arrays and objects recursively and shortens strings in place. Object keys, numbers and
// other values stay as they are.
void cut_texts(Json& value) {
    if (value.is_string()) {
        auto& text = value.get_ref<std::string&>();
        if (text.size() > kMaxText) text = cut_text(text);
    } else if (value.is_array() || value.is_object()) {
        for (auto& item : value) cut_texts(item);
    }
}

Json threads_value(const std::vector<Frame>& frames) {
    Json list = Json::array();
    // capture_stack lists the innermost call first while Sentry expects the oldest first, hence
    // the reverse walk.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
        Json frame = Json::object();
        frame["instruction_addr"] = fmt::format("{:#x}", it->address);
        if (!it->function.empty()) frame["function"] = it->function;
        if (!it->module.empty()) frame["package"] = it->module;
        list.push_back(std::move(frame));
    }
    Json thread = Json::object();
    thread["current"] = true;
    thread["crashed"] = true;
    thread["stacktrace"] = Json{{"frames", std::move(list)}};
    return Json{{"values", Json::array({std::move(thread)})}};
}

// Sheds weight in steps: an envelope over kMaxEnvelope loses its threads, then its extra data, and
// is given up with nullopt if still too large. Each step renders again, since the item's length
// must match the new body.
std::optional<std::string> make_envelope(Json event) {
    auto render = [](const Json& e) {
        // Invalid UTF-8 is replaced; the default error handler would throw.
        const std::string body = e.dump(-1, ' ', false, Json::error_handler_t::replace);
        Json header = Json::object();
        header["event_id"] = e.value("event_id", "");
        header["sent_at"] = rfc3339_now();
        Json item = Json::object();
        item["type"] = "event";
        // Counts the body's bytes without the newline that follows it.
        item["length"] = body.size();
        return header.dump() + "\n" + item.dump() + "\n" + body + "\n";
    };
    std::string envelope = render(event);
    if (envelope.size() <= kMaxEnvelope) return envelope;
    event.erase("threads");
    envelope = render(event);
    if (envelope.size() <= kMaxEnvelope) return envelope;
    event.erase("extra");
    envelope = render(event);
    if (envelope.size() <= kMaxEnvelope) return envelope;
    return std::nullopt;
}

// url_ and auth_ are built from the member dsn_, since the parameter has been moved from; dsn_
// must therefore stay declared before them.
Transport::Transport(Dsn dsn, std::string client_version)
    : dsn_(std::move(dsn)), url_(dsn_.envelope_url()), auth_(dsn_.auth_header(client_version)) {
    const auto& loaded = libcurl::api();
    if (!loaded) {
        log(Level::Debug, kTarget, "crash reports cannot be sent", {{"err", loaded.error()}});
        return;
    }
    multi_ = loaded->multi_init();
    if (multi_) thread_ = std::thread([this] { run(); });
}

Transport::~Transport() {
    close();
    if (multi_) curl().multi_cleanup(static_cast<CURLM*>(multi_));
}

// False means the report was not taken: the transport is closing, has no multi handle or already
// holds kMaxQueued waiting reports. Running transfers do not count towards that limit.
bool Transport::enqueue(std::string envelope) {
    {
        std::lock_guard lock(mutex_);
        if (closing_ || !multi_ || queue_.size() >= kMaxQueued) return false;
        queue_.push_back(std::move(envelope));
    }
    // Interrupts the worker's poll, which could otherwise sleep for up to a second. libcurl allows
    // this call from another thread.
    curl().multi_wakeup(static_cast<CURLM*>(multi_));
    return true;
}

// False means the limit ran out; the transfers go on regardless. True also comes back once the
// transport is closing, so it does not prove delivery.
bool Transport::flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return closing_ || (queue_.empty() && in_flight_ == 0); });
}

// Does not wait for reports to be delivered: queued ones are dropped and running transfers are
// aborted. Call flush first to give them time.
void Transport::close() {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return;
        closing_ = true;
    }
    if (multi_) curl().multi_wakeup(static_cast<CURLM*>(multi_));
    // Joined without holding mutex_, because the worker needs that lock to see closing_ and leave
    // its loop.
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(mutex_);
    queue_.clear();
    in_flight_ = 0;
    // Releases a flush still waiting, whose condition now holds through closing_.
    idle_.notify_all();
}

std::size_t Transport::pending() const {
    std::lock_guard lock(mutex_);
    return queue_.size() + in_flight_;
}

// The worker's loop: take bodies from the queue, start their transfers, drive them all, settle the
// finished ones, then poll. Only this thread touches the easy handles, so mutex_ guards just the
// queue and counters.
void Transport::run() {
    const libcurl::Api& curl = crash_transport::curl();
    auto* multi = static_cast<CURLM*>(multi_);
    // Keyed by easy handle, so that a completion message leads back to the Post that owns it.
    std::map<CURL*, std::unique_ptr<Post>> posts;
    for (;;) {
        std::vector<std::string> starting;
        {
            std::lock_guard lock(mutex_);
            if (closing_) break;
            // Bodies just taken count as used slots: with one transfer running and three reports
            // queued, one is taken.
            while (!queue_.empty() && posts.size() + starting.size() < kParallel) {
                starting.push_back(std::move(queue_.front()));
                queue_.pop_front();
                // Counted under the same lock as the pop; otherwise flush could see an empty queue
                // and nothing in flight while a report is about to start.
                ++in_flight_;
            }
        }
        for (auto& body : starting) {
            auto post = std::make_unique<Post>(curl);
            post->easy = curl.easy_init();
            bool added = false;
            if (post->easy) {
                CURL* e = post->easy;
                curl.easy_setopt(e, CURLOPT_URL, url_.c_str());
                curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
                // A redirect is not followed, so it ends as a 3xx status and is logged as refused.
                curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
                // Keeps libcurl from using signals for timeouts, which does not suit a program
                // with several threads.
                curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
                curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs);
                curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
                // Must come before COPYPOSTFIELDS, which copies this many bytes. The copy is
                // needed because body is gone before the transfer ends.
                curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
                curl.easy_setopt(e, CURLOPT_COPYPOSTFIELDS, body.c_str());
                curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard_body);
                post->headers = curl.slist_append(post->headers, "Content-Type: application/x-sentry-envelope");
                post->headers = curl.slist_append(post->headers, ("X-Sentry-Auth: " + auth_).c_str());
                // A header name without a value removes the one libcurl would add; this avoids a
                // wait for a 100 Continue reply.
                post->headers = curl.slist_append(post->headers, "Expect:");
                post->headers = curl.slist_append(post->headers, "Accept:");
                curl.easy_setopt(e, CURLOPT_HTTPHEADER, post->headers);
                added = curl.multi_add_handle(multi, e) == CURLM_OK;
            }
            if (added) {
                CURL* key = post->easy;
                posts.emplace(key, std::move(post));
            } else {
                log(Level::Debug, kTarget, "crash report not sent", {{"err", "cannot create a transfer"}});
                std::lock_guard lock(mutex_);
                // Takes back the count made when the body left the queue, or flush would wait for
                // a transfer that does not exist. The report is not queued again.
                --in_flight_;
                idle_.notify_all();
            }
        }

        int running = 0;
        curl.multi_perform(multi, &running);
        int left = 0;
        bool finished = false;
        while (CURLMsg* message = curl.multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* e = message->easy_handle;
            // Read before the handle is removed, since removal invalidates the message.
            const CURLcode code = message->data.result;
            long status = 0;
            curl.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
            // An HTTP error status still arrives as CURLE_OK here, so the status needs its own
            // check. Neither failure is retried.
            if (code != CURLE_OK)
                log(Level::Debug, kTarget, "crash report not sent", {{"err", curl.easy_strerror(code)}});
            else if (status < 200 || status >= 300)
                log(Level::Debug, kTarget, "crash report refused", {{"status", status}});
            // Erasing the Post cleans up its easy handle, so the handle has to leave the multi
            // handle first.
            curl.multi_remove_handle(multi, e);
            posts.erase(e);
            finished = true;
            std::lock_guard lock(mutex_);
            if (in_flight_ > 0) --in_flight_;
            idle_.notify_all();
        }
        // A finished post frees a slot: start the next one without waiting.
        if (!finished) curl.multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Transfers still running at close are detached before their handles are destroyed; the multi
    // handle itself is left to the destructor.
    for (auto& [easy, post] : posts) curl.multi_remove_handle(multi, easy);
    posts.clear();
}

}  // namespace qarv::observability::crash_transport
