/*
 * Performs HTTP requests with libcurl from asio coroutines and gathers the root certificates they
 * are checked against. Building a client tests that the libraries are usable and reads the roots
 * once into a shared, constant configuration. Each send then creates a transfer of its own, whose
 * curl callbacks only note sockets, the next deadline and body bytes. The send loop starts waits
 * on those sockets, sleeps until one fires or the deadline passes, and reports that back to curl
 * until the transfer is done. The configuration has to outlive the curl handles, which use its
 * certificates in place.
 */
#include "http/client.hpp"

#include <dirent.h>

#include <asio/posix/stream_descriptor.hpp>
#include <asio/this_coro.hpp>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>

#include "common/libcrypto.hpp"
#include "common/libcurl.hpp"
#include "observability/log.hpp"
#include "rt/detail/wait.hpp"

// Declared as arrays so that the names themselves give the addresses; the distance between the two
// is the length of the PEM text.
extern "C" const char qarv_builtin_roots[];
extern "C" const char qarv_builtin_roots_end[];

namespace qarv::http {

// Constant once a client holds it, so copies of a client and running sends can share one instance.
struct HttpClient::Config {
    std::chrono::milliseconds timeout;
    std::string trust;
};

namespace {


// Empty optional when the file cannot be opened; an empty file gives an empty string instead.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Text without a certificate marker is dropped. The added newline keeps an END line and the
// following BEGIN line from running together.
void append_pem(std::string& bundle, const std::string& pem) {
    if (pem.find("-----BEGIN CERTIFICATE-----") == std::string::npos) return;
    if (!bundle.empty() && bundle.back() != '\n') bundle += '\n';
    bundle += pem;
}

// One transfer: an easy handle on a multi handle of its own, with the sockets
// that curl asks us to watch. The waits on the sockets hold a reference, so the
// state outlives a transfer that was dropped while they were pending.
struct Transfer : std::enable_shared_from_this<Transfer> {
    // Book-keeping for one descriptor that curl owns. `reading` and `writing` say that a wait is
    // pending in that direction, which stops `arm` from starting a second one.
    struct Socket {
        std::unique_ptr<asio::posix::stream_descriptor> descriptor;
        int wanted = 0;  // CURL_POLL_IN / OUT / INOUT
        bool reading = false;
        bool writing = false;
    };

    Transfer(const asio::any_io_executor& executor, const libcurl::Api& api) : curl(api), ex(executor), parker(executor) {}
    ~Transfer() { close(); }

    // Drops the transfer at once: the waits on its sockets are cancelled and curl
    // closes its connections. Runs when the awaiting task ends, also by abort.
    void close() {
        // The asio wrappers let go of the descriptors before curl closes them. Then the easy
        // handle leaves the multi handle before either is cleaned up, and the header list goes
        // last because curl uses it without a copy. Nulling the pointers makes a second call, as
        // from the destructor, do nothing.
        for (auto& [fd, socket] : sockets) release(socket);
        sockets.clear();
        if (multi && easy) curl.multi_remove_handle(multi, easy);
        if (easy) curl.easy_cleanup(easy);
        if (multi) curl.multi_cleanup(multi);
        if (headers) curl.slist_free_all(headers);
        easy = nullptr;
        multi = nullptr;
        headers = nullptr;
    }

    static void release(Socket& socket) {
        if (!socket.descriptor) return;
        asio::error_code ignored;
        // Pending waits complete with an error, so their handlers return without queuing an event.
        socket.descriptor->cancel(ignored);
        (void)socket.descriptor->release();  // curl closes its own sockets
        socket.descriptor.reset();
    }

    // Curl calls this whenever its interest in a socket changes. It only records the wish; `send`
    // starts the actual waits through `arm` once curl has returned.
    static int on_socket(CURL*, curl_socket_t fd, int what, void* user, void*) {
        auto* self = static_cast<Transfer*>(user);
        if (!self->multi) return 0;
        if (what == CURL_POLL_REMOVE) {
            auto it = self->sockets.find(fd);
            if (it != self->sockets.end()) {
                release(it->second);
                self->sockets.erase(it);
            }
            return 0;
        }
        // Creates the entry for a new socket; for a known one only `wanted` changes, and waits
        // already running stay.
        auto& socket = self->sockets[fd];
        if (!socket.descriptor) socket.descriptor = std::make_unique<asio::posix::stream_descriptor>(self->ex, fd);
        socket.wanted = what;
        return 0;
    }

    // A negative time-out deletes the timer. Zero sets the deadline to now, so the loop's next
    // check finds it due.
    static int on_timer(CURLM*, long timeout_ms, void* user) {
        auto* self = static_cast<Transfer*>(user);
        if (timeout_ms < 0)
            self->timer_due.reset();
        else
            self->timer_due = rt::detail::Clock::now() + std::chrono::milliseconds(timeout_ms);
        return 0;
    }

    // The limit is tested before appending, so `body` never exceeds it. With a limit of 10 and 6
    // bytes held, a chunk of 4 fits exactly, while a chunk of 5 is refused whole.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
        auto* self = static_cast<Transfer*>(user);
        if (self->max_body && self->body.size() + size * count > self->max_body) {
            self->too_large = true;
            return 0;  // curl ends the transfer with a write error
        }
        self->body.append(data, size * count);
        return size * count;
    }

    // Starts a one-shot wait for each wanted direction that has none pending. `send` calls it
    // before every sleep, which renews waits that have fired.
    void arm(curl_socket_t fd, Socket& socket) {
        auto wait = [this, fd](asio::posix::stream_descriptor::wait_type type, int event, bool Socket::*flag) {
            auto& s = sockets[fd];
            s.*flag = true;
            auto* descriptor = s.descriptor.get();
            descriptor->async_wait(type, [self = shared_from_this(), fd, descriptor, event, flag](asio::error_code ec) {
                // A descriptor number can be reused after curl closes a socket. Comparing the
                // wrapper's address keeps a late handler from clearing the flag of a newer socket
                // with the same number.
                auto it = self->sockets.find(fd);
                if (it != self->sockets.end() && it->second.descriptor.get() == descriptor) it->second.*flag = false;
                if (ec) return;
                self->ready.emplace_back(fd, event);
                self->parker.wake();
            });
        };
        // CURL_POLL_INOUT has both bits set, so it passes this test and the next and starts two
        // waits.
        if ((socket.wanted & CURL_POLL_IN) && !socket.reading)
            wait(asio::posix::stream_descriptor::wait_read, CURL_CSELECT_IN, &Socket::reading);
        if ((socket.wanted & CURL_POLL_OUT) && !socket.writing)
            wait(asio::posix::stream_descriptor::wait_write, CURL_CSELECT_OUT, &Socket::writing);
    }

    const libcurl::Api& curl;
    asio::any_io_executor ex;
    rt::detail::Parker parker;
    CURLM* multi = nullptr;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::map<curl_socket_t, Socket> sockets;
    // Sockets that became ready, each with its CURL_CSELECT flag: filled by the wait handlers and
    // drained by `send`, one per pass.
    std::deque<std::pair<curl_socket_t, int>> ready;
    // Empty while curl has no timer running.
    std::optional<rt::detail::Clock::time_point> timer_due;
    std::string body;
    std::size_t max_body = 0;
    bool too_large = false;
    // Curl writes here during the transfer, so the buffer must live as long as the easy handle. It
    // starts zeroed, which lets `error_text` tell that no detail was written.
    char error[CURL_ERROR_SIZE] = {};
};

// Prefers the detailed message for this transfer and falls back to curl's general text for the
// code.
std::string error_text(const libcurl::Api& curl, CURLcode code, const char* buffer) {
    if (buffer && *buffer) return buffer;
    return curl.easy_strerror(code);
}

}  // namespace

namespace {

std::mutex g_system_store_mutex;
// Guarded by the mutex above. Empty means that OpenSSL's default locations apply.
std::optional<SystemStore> g_system_store;

}  // namespace

SystemStore system_store() {
    {
        // The lock covers only the copy and is released before libcrypto is consulted.
        std::lock_guard lock(g_system_store_mutex);
        if (g_system_store) return *g_system_store;
    }
    const auto& crypto = libcrypto::api();
    if (!crypto) return SystemStore{};  // nothing to read: the system choice finds no roots
    return SystemStore{crypto->X509_get_default_cert_file(), crypto->X509_get_default_cert_dir()};
}

// Affects bundles built afterwards; an existing client keeps the roots it was built with.
void set_system_store(std::optional<SystemStore> store) {
    std::lock_guard lock(g_system_store_mutex);
    g_system_store = std::move(store);
}

std::string_view builtin_roots() {
    return std::string_view(qarv_builtin_roots, static_cast<std::size_t>(qarv_builtin_roots_end - qarv_builtin_roots));
}

namespace {

constexpr std::string_view kTrustTarget = "qarv_rs::update_notifier::gateway";

// The CERTIFICATE blocks of a PEM text, or nothing when a block has no END,
// its base64 does not decode, or a CERTIFICATE block is not a certificate.
// Other block types and text outside blocks are passed over.
std::optional<std::string> certificate_blocks(const std::string& pem, std::string& why) {
    const auto& loaded = libcrypto::api();
    if (!loaded) {
        why = loaded.error();
        return std::nullopt;
    }
    const libcrypto::Api& crypto = *loaded;
    std::string out;
    std::size_t at = 0;
    constexpr std::string_view kBegin = "-----BEGIN ";
    while ((at = pem.find(kBegin, at)) != std::string::npos) {
        const auto label_end = pem.find("-----", at + kBegin.size());
        if (label_end == std::string::npos) {
            why = "unterminated BEGIN line";
            return std::nullopt;
        }
        // For "-----BEGIN CERTIFICATE-----" at 0, the prefix takes 11 characters and the closing
        // dashes start at 22, so the label is the 11 characters between.
        const std::string label = pem.substr(at + kBegin.size(), label_end - at - kBegin.size());
        const std::string end_line = "-----END " + label + "-----";
        const auto end = pem.find(end_line, label_end);
        if (end == std::string::npos) {
            why = "no END line for " + label;
            return std::nullopt;
        }
        // The newline keeps accepted blocks on separate lines in `out`. The BIO reads this string
        // in place, so it must outlive the BIO freed below.
        const std::string block = pem.substr(at, end + end_line.size() - at) + "\n";
        BIO* bio = crypto.BIO_new_mem_buf(block.data(), static_cast<int>(block.size()));
        char* name = nullptr;
        char* header = nullptr;
        unsigned char* data = nullptr;
        long len = 0;
        const bool decoded = bio && crypto.PEM_read_bio(bio, &name, &header, &data, &len) == 1;
        bool is_cert = true;
        if (decoded && label == "CERTIFICATE") {
            // d2i_X509 moves the pointer it is given, so it gets a copy; `data` must keep the
            // start address for the free.
            const unsigned char* p = data;
            X509* cert = crypto.d2i_X509(nullptr, &p, len);
            is_cert = cert != nullptr;
            crypto.X509_free(cert);
        }
        // Freed before the results are looked at, so that the early returns below leak nothing.
        // Pointers still null after a failed read are accepted by these calls.
        crypto.CRYPTO_free(name, __FILE__, __LINE__);
        crypto.CRYPTO_free(header, __FILE__, __LINE__);
        crypto.CRYPTO_free(data, __FILE__, __LINE__);
        crypto.BIO_free(bio);
        // Empties this thread's OpenSSL error queue, or a later call could report a parse failure
        // left from here.
        crypto.ERR_clear_error();
        if (!decoded) {
            why = "bad base64 in " + label;
            return std::nullopt;
        }
        if (!is_cert) {
            why = "a CERTIFICATE block is not a certificate";
            return std::nullopt;
        }
        // Blocks of other types had to decode as well, but they are left out of the result.
        if (label == "CERTIFICATE") out += block;
        at = end + end_line.size();
    }
    return out;
}

// Takes a file whole or not at all: one bad block leaves the bundle unchanged and logs a warning.
void load_pem_bundle(std::string& bundle, const std::filesystem::path& path) {
    auto text = read_file(path);
    if (!text) {
        // Falls back to ENOENT when errno is 0, so the log entry does not report success as the
        // cause.
        observability::log(observability::Level::Warn, kTrustTarget, "Failed to read SSL certificates",
                           {{"err", std::error_code(errno ? errno : ENOENT, std::system_category()).message()},
                            {"path", path.string()}});
        return;
    }
    std::string why;
    auto certs = certificate_blocks(*text, why);
    if (!certs) {
        observability::log(observability::Level::Warn, kTrustTarget, "Failed to parse SSL certificates",
                           {{"err", why}, {"path", path.string()}});
        return;
    }
    append_pem(bundle, *certs);
}

// Regular files of a folder (symbolic links followed), in listing order.
std::optional<std::vector<std::filesystem::path>> folder_files(const std::filesystem::path& dir, std::error_code& ec) {
    std::vector<std::filesystem::path> files;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code type_ec;
        if (std::filesystem::is_regular_file(it->path(), type_ec)) files.push_back(it->path());
    }
    return files;
}

}  // namespace

std::string trust_bundle(bool use_system_store, const EnvLookup& env) {
    std::string bundle;
    if (use_system_store) {
        // The store OpenSSL was built with, read by path: SSL_CERT_FILE and
        // SSL_CERT_DIR add to it below and never replace it.
        const SystemStore system = system_store();
        // The system file goes in as it stands, whereas files of the system folder are reduced to
        // their certificates and passed over without a log entry when they do not parse.
        if (auto pem = read_file(system.file)) append_pem(bundle, *pem);
        std::error_code ec;
        if (auto files = folder_files(system.dir, ec))
            for (const auto& path : *files)
                if (auto pem = read_file(path)) {
                    std::string why;
                    if (auto certs = certificate_blocks(*pem, why)) append_pem(bundle, *certs);
                }
    } else {
        append_pem(bundle, std::string(builtin_roots()));
    }
    // An empty variable counts as unset, here and for the folder below.
    if (auto file = env("SSL_CERT_FILE"); file && !file->empty()) load_pem_bundle(bundle, *file);
    if (auto dir = env("SSL_CERT_DIR"); dir && !dir->empty()) {
        std::error_code ec;
        auto files = folder_files(*dir, ec);
        if (!files) {
            observability::log(observability::Level::Warn, kTrustTarget, "Failed to read SSL_CERT_DIR",
                               {{"err", ec.message()}, {"dir", *dir}});
        } else {
            for (const auto& path : *files) load_pem_bundle(bundle, path);
        }
    }
    return bundle;
}

tl::expected<HttpClient, std::string> build_http_client_for(const asio::any_io_executor&, bool use_system_store,
                                                            std::chrono::milliseconds timeout) {
    const auto& curl = libcurl::api();
    if (!curl) return tl::unexpected(curl.error());
    if (const auto& crypto = libcrypto::api(); !crypto) return tl::unexpected(crypto.error());
    const curl_version_info_data* info = curl->version_info(CURLVERSION_NOW);
    // Asked at build time, so a curl without TLS fails here and not at the first https request.
    if (!info || !(info->features & CURL_VERSION_SSL)) return tl::unexpected(std::string("TLS support is missing"));
    auto config = std::make_shared<HttpClient::Config>();
    config->timeout = timeout;
    // Files and environment are read only now; later changes to them need a new client.
    config->trust = trust_bundle(use_system_store);
    if (config->trust.empty()) return tl::unexpected(std::string("no trusted root certificates found"));
    return HttpClient(std::move(config));
}

asio::awaitable<tl::expected<Response, std::string>> HttpClient::send(Request request) const {
    auto ex = co_await asio::this_coro::executor;
    // This reference also keeps the configuration alive if the client is destroyed while the
    // coroutine is suspended.
    const auto config = config_;  // the trust blob is used without a copy
    const auto& loaded = libcurl::api();
    if (!loaded) co_return tl::unexpected(loaded.error());
    const libcurl::Api& curl = *loaded;
    auto t = std::make_shared<Transfer>(ex, curl);
    // Pending waits share ownership of the transfer, so dropping `t` alone would not end it. This
    // runs on every exit, including destruction of a suspended coroutine, and before `config` and
    // `request` go, which curl still points into.
    struct Closer {
        std::shared_ptr<Transfer> transfer;
        ~Closer() { transfer->close(); }
    } closer{t};
    t->multi = curl.multi_init();
    t->easy = curl.easy_init();
    if (!t->multi || !t->easy) co_return tl::unexpected(std::string("cannot create a transfer"));

    CURL* e = t->easy;
    curl.easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl.easy_setopt(e, CURLOPT_URL, request.url.c_str());
    curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(config->timeout.count()));
    curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Null switches off the certificate paths curl was built with, leaving the blob below as the
    // source of roots.
    curl.easy_setopt(e, CURLOPT_CAINFO, static_cast<char*>(nullptr));
    curl.easy_setopt(e, CURLOPT_CAPATH, static_cast<char*>(nullptr));
    curl_blob trust{const_cast<char*>(config->trust.data()), config->trust.size(), CURL_BLOB_NOCOPY};
    curl.easy_setopt(e, CURLOPT_CAINFO_BLOB, &trust);
    curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl.easy_setopt(e, CURLOPT_WRITEDATA, t.get());
    t->max_body = request.max_body;
    if (request.method == "GET") {
        curl.easy_setopt(e, CURLOPT_HTTPGET, 1L);
    } else {
        // POSTFIELDS alone would send a POST; the custom verb replaces the method name and keeps
        // the body. Curl does not copy the body, which lives in `request`, and the explicit size
        // lets it contain zero bytes.
        curl.easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl.easy_setopt(e, CURLOPT_POSTFIELDS, request.body.c_str());
        curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
    }
    // A name with nothing after the colon tells curl to leave out its own header of that name.
    t->headers = curl.slist_append(t->headers, "Accept:");
    t->headers = curl.slist_append(t->headers, "Expect:");
    for (const auto& [name, value] : request.headers)
        t->headers = curl.slist_append(t->headers, (name + ": " + value).c_str());
    curl.easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);

    // The callbacks must be in place before the handle is added: adding it makes curl set its
    // first timer, and without that deadline the loop would have nothing to wake it.
    curl.multi_setopt(t->multi, CURLMOPT_SOCKETFUNCTION, &Transfer::on_socket);
    curl.multi_setopt(t->multi, CURLMOPT_SOCKETDATA, t.get());
    curl.multi_setopt(t->multi, CURLMOPT_TIMERFUNCTION, &Transfer::on_timer);
    curl.multi_setopt(t->multi, CURLMOPT_TIMERDATA, t.get());
    if (CURLMcode mc = curl.multi_add_handle(t->multi, e); mc != CURLM_OK)
        co_return tl::unexpected(std::string(curl.multi_strerror(mc)));

    // Only filled because curl asks for it; the end of the transfer is read from the message
    // queue.
    int running = 1;
    for (;;) {
        if (!t->ready.empty()) {
            auto [fd, event] = t->ready.front();
            t->ready.pop_front();
            curl.multi_socket_action(t->multi, fd, event, &running);
        } else if (t->timer_due && rt::detail::Clock::now() >= *t->timer_due) {
            // Cleared before the call, because curl may set a new deadline through `on_timer`
            // during it, and clearing afterwards would lose that.
            t->timer_due.reset();
            curl.multi_socket_action(t->multi, CURL_SOCKET_TIMEOUT, 0, &running);
        }
        int queued = 0;
        while (CURLMsg* message = curl.multi_info_read(t->multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            const CURLcode code = message->data.result;
            // Tested before the code, since a refused chunk otherwise appears as a plain write
            // error.
            if (t->too_large) co_return tl::unexpected(std::string(kBodyTooLarge));
            if (code != CURLE_OK) co_return tl::unexpected(error_text(curl, code, t->error));
            Response response;
            curl.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
            response.body = std::move(t->body);
            co_return response;
        }
        // Events already queued are handled before sleeping.
        if (!t->ready.empty()) continue;
        for (auto& [fd, socket] : t->sockets) t->arm(fd, socket);
        // Without a timer the sleep ends only by a socket's wake. A wake with nothing to do is
        // harmless, since each pass checks the queue and the clock again.
        co_await t->parker.park(t->timer_due.value_or(rt::detail::Clock::time_point::max()));
    }
}

}  // namespace qarv::http
