/*
 * Runs one browser sign-in attempt as a single coroutine, or a short replay that makes no gateway
 * call. The verifier made at the start stays in this task until the exchange; creating the process
 * sends only its challenge, which ties the two requests together. Events leave in a fixed order:
 * URL, opening, waiting, finishing, done, completed. A failing step ends the flow with its error
 * and sends no further event.
 */
#include "credentials/auth/sign_in_flow.hpp"

#include <sys/random.h>

#include <cerrno>

#include "common/base64.hpp"
#include "common/libcrypto.hpp"
#include "rt/time.hpp"
#include "terminal/external_url.hpp"

namespace qarv::credentials::auth::sign_in_flow {
namespace {

// Callers pass a named event: GCC 12 mishandles temporaries inside co_await operands.
asio::awaitable<void> send(rt::Sender<SignInEvent>& events, SignInEvent& event) {
    (void)co_await events.send(std::move(event));  // a reader that went away is not an error
}

// getrandom may fill only part of the buffer or be interrupted by a signal, so the loop continues
// at the first unfilled byte and repeats the call on EINTR. On false the buffer may be partly
// filled and must not be used.
bool system_random(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

FlowDeps default_deps() {
    FlowDeps deps;
    deps.now = [] { return std::chrono::system_clock::now(); };
    deps.sleep = [](std::chrono::milliseconds d) -> asio::awaitable<void> { co_await rt::sleep_for(d); };
    deps.random = system_random;
    deps.open_url = [](std::string_view url) { external_url::open(url); };
    deps.env = process_env();
    return deps;
}

std::string base64url(std::span<const std::uint8_t> bytes) { return base64::encode_url(bytes); }

// Hashes the verifier's text, not the 64 raw bytes behind it, because PKCE has the server
// recompute the hash from the string it receives in the exchange. The 32-byte digest encodes to 43
// characters.
tl::expected<std::string, std::string> pkce_challenge(std::string_view verifier) {
    const auto& crypto = libcrypto::api();
    if (!crypto) return tl::unexpected(crypto.error());
    std::uint8_t digest[SHA256_DIGEST_LENGTH];
    crypto->SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(digest);
}

// The 64 bytes encode to 86 characters, within the 43 to 128 that PKCE allows for a verifier.
tl::expected<PkcePair, SignInError> generate_pkce_pair(const FlowDeps& deps) {
    std::array<std::uint8_t, 64> bytes{};
    if (!deps.random(bytes)) return tl::unexpected(rng_unavailable());
    PkcePair pair;
    pair.verifier = base64url(bytes);
    bytes.fill(0);
    auto challenge = pkce_challenge(pair.verifier);
    if (!challenge)
        return tl::unexpected(SignInError{"Failed to start browser sign-in: " + challenge.error(), SignInErrorKind::Start});
    pair.challenge = std::move(*challenge);
    return pair;
}

Done::error_type rng_unavailable() { return SignInError{"system RNG unavailable", SignInErrorKind::Start}; }

// Sends the first three events of a real run and succeeds without a Completed event, so a reader
// gets no key from a replay.
asio::awaitable<Done> replay_sign_in(rt::Sender<SignInEvent> events, const FlowDeps& deps) {
    const std::string url = deps.default_console_url + "/pellorin/cli/authenticate?process_id=replay";
    {
        SignInEvent event = UrlReady{url};
        co_await send(events, event);
    }
    {
        SignInEvent event = Progress{SignInStage::OpeningBrowser};
        co_await send(events, event);
    }
    deps.open_url(url);
    {
        SignInEvent event = Progress{SignInStage::WaitingForUser};
        co_await send(events, event);
    }
    co_return Done{};
}

// Failed calls count only when consecutive: fail, fail, pending, fail, fail keeps polling, while a
// third failure in a row returns that third error.
asio::awaitable<SignInResult<std::string>> poll_for_completion(const SignInGateway& gateway,
                                                              const SignInProcess& process, const FlowDeps& deps) {
    auto fail = [](const char* message, SignInErrorKind kind = SignInErrorKind::Poll) {
        return tl::unexpected(SignInError{message, kind});
    };
    int failed = 0;
    for (;;) {
        // Checked before each request, so an already expired process is not polled, while a reply
        // that arrives after the expiry still counts.
        if (deps.now() >= process.expires_at) co_return fail("Browser sign-in expired.");
        auto reply = co_await gateway.poll(process.poll_url);
        if (!reply) {
            // Only Poll errors are retried. The gateway uses that kind for transport failures, bad
            // statuses and unreadable replies alike.
            if (reply.error().kind != SignInErrorKind::Poll) co_return tl::unexpected(std::move(reply.error()));
            if (++failed >= kMaxFailedPolls) co_return tl::unexpected(std::move(reply.error()));
            co_await deps.sleep(kPollInterval);
            continue;
        }
        failed = 0;
        const std::string& status = reply->status;
        if (status == "pending") {
            co_await deps.sleep(kPollInterval);
            continue;
        }
        if (status == "completed") {
            if (!reply->exchange_token) co_return fail("Missing exchange token.", SignInErrorKind::Exchange);
            co_return std::move(*reply->exchange_token);
        }
        if (status == "expired") co_return fail("Browser sign-in expired.");
        if (status == "denied") co_return fail("Browser sign-in was denied.");
        if (status == "error") {
            if (reply->message) co_return tl::unexpected(SignInError{*reply->message, SignInErrorKind::Poll});
            co_return fail("Sign-in failed.");
        }
        // A status outside the five handled above ends the attempt at once, so a new waiting
        // status would need its own branch.
        co_return fail("Unknown poll status.");
    }
}

// The coroutine keeps references to gateway and deps, so both must outlive the awaited run; events
// is owned by it.
asio::awaitable<Done> run_sign_in(const SignInGateway& gateway, rt::Sender<SignInEvent> events, const FlowDeps& deps) {
    if (deps.env("QARV_REPLAY_FIXTURE")) {
        auto replayed = co_await replay_sign_in(std::move(events), deps);
        co_return replayed;
    }
    auto pkce = generate_pkce_pair(deps);
    if (!pkce) co_return tl::unexpected(std::move(pkce.error()));
    auto process = co_await gateway.create_process(pkce->challenge);
    if (!process) co_return tl::unexpected(std::move(process.error()));
    {
        SignInEvent event = UrlReady{process->sign_in_url};
        co_await send(events, event);
    }
    {
        SignInEvent event = Progress{SignInStage::OpeningBrowser};
        co_await send(events, event);
    }
    // open_url returns nothing, so a browser that did not open goes unnoticed here; the reader
    // already has the URL from UrlReady.
    deps.open_url(process->sign_in_url);
    {
        SignInEvent event = Progress{SignInStage::WaitingForUser};
        co_await send(events, event);
    }
    auto token = co_await poll_for_completion(gateway, *process, deps);
    if (!token) co_return tl::unexpected(std::move(token.error()));
    {
        SignInEvent event = Progress{SignInStage::Finishing};
        co_await send(events, event);
    }
    auto key = co_await gateway.exchange(process->process_id, std::move(*token), std::move(pkce->verifier));
    if (!key) co_return tl::unexpected(std::move(key.error()));
    {
        SignInEvent event = Progress{SignInStage::Done};
        co_await send(events, event);
    }
    // The key follows the Done stage only after this two-second wait, so Done alone does not mean
    // that the reader has it.
    co_await deps.sleep(kDoneDelay);
    {
        SignInEvent event = Completed{std::move(*key)};
        co_await send(events, event);
    }
    co_return Done{};
}

}  // namespace qarv::credentials::auth::sign_in_flow
