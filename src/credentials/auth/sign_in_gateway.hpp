// The HTTP side of browser sign-in on the maker's console: create a sign-in
// process, poll it, exchange the completed process for an API key. One gateway
// per attempt, immutable, used by the one flow task.
//
//   auto gw = SignInGateway::create(ex, console_url, api_url, rewrite, system_trust);
//   auto process = co_await gw->create_process(challenge);   // SignInProcess or SignInError
//   auto reply = co_await gw->poll(process->poll_url);
//   auto key = co_await gw->exchange(process->process_id, token, verifier);
//
// Every failure is a SignInError whose message is final. The gateway logs
// nothing; the verifier, the exchange token and the key never reach a log or an
// error text. Secrets go only to an https base (or http on a loopback host).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "credentials/auth/sign_in_error.hpp"
#include "http/client.hpp"

namespace qarv::credentials::auth {

inline constexpr std::chrono::seconds kSignInRequestTimeout{30};

struct SignInProcess {
    std::string process_id;
    std::string sign_in_url;
    std::string poll_url;
    std::chrono::system_clock::time_point expires_at;
};

struct PollResponse {
    std::string status;
    std::optional<std::string> exchange_token;
    std::optional<std::string> message;
    bool operator==(const PollResponse&) const = default;
};

template <typename T>
using SignInResult = tl::expected<T, SignInError>;

class SignInGateway {
public:
    // Fails with "Failed to start browser sign-in: {}" (the builder's error, or
    // "the sign-in address must use https"). Trailing "/" of both bases are removed.
    static tl::expected<SignInGateway, std::string> create(const asio::any_io_executor& ex, std::string_view base_url,
                                                           std::string_view api_base_url, bool allow_origin_rewrite,
                                                           bool use_system_trust_store);

    asio::awaitable<SignInResult<SignInProcess>> create_process(std::string code_challenge) const;
    asio::awaitable<SignInResult<PollResponse>> poll(std::string poll_url) const;
    asio::awaitable<SignInResult<std::string>> exchange(std::string process_id, std::string exchange_token,
                                                        std::string code_verifier) const;

    const std::string& base_url() const { return base_url_; }
    const std::string& api_base_url() const { return api_base_url_; }

private:
    SignInGateway(std::string base, std::string api, http::HttpClient client, bool rewrite)
        : base_url_(std::move(base)), api_base_url_(std::move(api)), client_(std::move(client)),
          allow_origin_rewrite_(rewrite) {}

    std::string base_url_;
    std::string api_base_url_;
    http::HttpClient client_;
    bool allow_origin_rewrite_;
};

// `text` without its trailing "/" ("a//" -> "a", "///" -> "").
std::string trim_trailing_slashes(std::string_view text);

// A process id that stays one path segment: not empty, only A-Z a-z 0-9 - . _ ~,
// and neither "." nor "..".
bool safe_process_id(std::string_view id);

}  // namespace qarv::credentials::auth
