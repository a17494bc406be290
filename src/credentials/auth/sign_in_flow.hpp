// One browser sign-in attempt: create a PKCE-protected process, hand its URL
// to the wizard and the browser, poll until the user has finished, exchange the
// process for an API key. Progress goes out as SignInEvents; `Failed` is sent
// by the task that runs the flow (browser_sign_in).
//
//   auto done = co_await sign_in_flow::run_sign_in(gateway, tx, deps);
//
// The clock, the waits, the random source and the browser opener come from
// FlowDeps, so tests run whole flows on a virtual clock. The verifier, the
// exchange token and the key are never logged.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "common/env.hpp"
#include "credentials/auth/sign_in_gateway.hpp"
#include "rt/channel.hpp"

namespace qarv::credentials::auth {

// The maker's public console (the wizard's default console URL).
inline constexpr std::string_view kDefaultConsoleUrl = "https://console.zorvane.ai";

enum class SignInStage : std::uint8_t { OpeningBrowser = 0, WaitingForUser = 1, Finishing = 2, Done = 3 };

struct UrlReady {
    std::string url;
    bool operator==(const UrlReady&) const = default;
};
struct Progress {
    SignInStage stage;
    bool operator==(const Progress&) const = default;
};
struct Completed {
    std::string api_key;
    bool operator==(const Completed&) const = default;
};
struct Failed {
    std::string message;
    bool operator==(const Failed&) const = default;
};
using SignInEvent = std::variant<UrlReady, Progress, Completed, Failed>;

inline constexpr std::size_t kSignInEventCapacity = 16;

namespace sign_in_flow {

inline constexpr std::chrono::seconds kPollInterval{3};
inline constexpr std::chrono::seconds kDoneDelay{2};
inline constexpr int kMaxFailedPolls = 3;

struct FlowDeps {
    std::function<std::chrono::system_clock::time_point()> now;
    std::function<asio::awaitable<void>(std::chrono::milliseconds)> sleep;
    // Fills the span from the system's secure random source; false when it cannot.
    std::function<bool(std::span<std::uint8_t>)> random;
    std::function<void(std::string_view)> open_url;
    EnvLookup env;
    std::string default_console_url = std::string(kDefaultConsoleUrl);
};

// The real clock, runtime sleeps, getrandom, external_url::open and the process environment.
FlowDeps default_deps();

struct PkcePair {
    std::string verifier;   // 86 characters
    std::string challenge;  // 43 characters
};

// Unpadded base64url (RFC 4648, section 5).
std::string base64url(std::span<const std::uint8_t> bytes);
// The S256 challenge of a verifier, or why SHA-256 is not available (libcrypto
// is loaded on first use).
tl::expected<std::string, std::string> pkce_challenge(std::string_view verifier);

using Done = tl::expected<void, SignInError>;

Done::error_type rng_unavailable();

// 64 random bytes as the verifier; rng_unavailable() when the random source
// fails, a Start error when the challenge cannot be computed.
tl::expected<PkcePair, SignInError> generate_pkce_pair(const FlowDeps& deps);

asio::awaitable<Done> run_sign_in(const SignInGateway& gateway, rt::Sender<SignInEvent> events, const FlowDeps& deps);
asio::awaitable<Done> replay_sign_in(rt::Sender<SignInEvent> events, const FlowDeps& deps);
// The exchange token of a completed process.
asio::awaitable<SignInResult<std::string>> poll_for_completion(const SignInGateway& gateway,
                                                              const SignInProcess& process, const FlowDeps& deps);

}  // namespace sign_in_flow
}  // namespace qarv::credentials::auth
