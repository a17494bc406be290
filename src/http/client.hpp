// The HTTPS client of the network features: one request at a time per call,
// driven by curl's multi interface on the program's io_context, so nothing
// blocks the loop and aborting the awaiting task drops the transfer at once.
//
//   auto client = http::build_http_client_for(ex, use_system_store, 30s);
//   auto reply = co_await client->send({.method = "GET", .url = u, .headers = {{"Authorization", v}}});
//   reply->status, reply->body        // or reply.error(): curl's error text
//
// Every request is bounded as a whole by the time-out, follows no redirect and
// speaks only http and https; curl's own `Accept` and `Expect` headers are not
// sent. Trust is one PEM bundle: the operating system's store when asked for,
// else the Mozilla roots built into the program, plus the certificates found
// through SSL_CERT_FILE and SSL_CERT_DIR. Request headers and bodies are never
// logged.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "common/env.hpp"

namespace qarv::http {

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // A longer response body ends the transfer with kBodyTooLarge; 0: no limit.
    std::size_t max_body = 0;
};

inline constexpr std::string_view kBodyTooLarge = "response body too large";

struct Response {
    long status = 0;
    std::string body;
};

class HttpClient {
public:
    struct Config;
    explicit HttpClient(std::shared_ptr<const Config> config) : config_(std::move(config)) {}

    // The response whatever its status, or the transfer's error text.
    asio::awaitable<tl::expected<Response, std::string>> send(Request request) const;

private:
    std::shared_ptr<const Config> config_;
};

// Where the operating system's trust store is read: a PEM file and a folder of
// PEM files, by default the ones OpenSSL was built with. Replacing them changes
// which roots the system choice stands for, nothing else; tests put a store of
// their own there.
struct SystemStore {
    std::string file;
    std::string dir;
};
SystemStore system_store();
// std::nullopt: OpenSSL's built-in locations again.
void set_system_store(std::optional<SystemStore> store);

// The trust bundle: the system store (or the built-in roots) followed by the PEM
// files named by SSL_CERT_FILE and found in SSL_CERT_DIR. Unreadable extra files
// are passed over.
std::string trust_bundle(bool use_system_store, const EnvLookup& env = process_env());

// The Mozilla roots built into the program, as PEM.
std::string_view builtin_roots();

// A client whose requests each end within `timeout`. Fails with the builder's
// error text when curl cannot be set up or no trust root is available.
tl::expected<HttpClient, std::string> build_http_client_for(const asio::any_io_executor& ex, bool use_system_store,
                                                            std::chrono::milliseconds timeout);

}  // namespace qarv::http
