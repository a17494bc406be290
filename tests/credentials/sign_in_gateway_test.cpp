// The sign-in gateway, the tenant lookup and the HTTPS client under them, against
// a stand-in console on 127.0.0.1.
#include "credentials/auth/sign_in_gateway.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "credentials/auth/reply_json.hpp"
#include "credentials/auth/whoami.hpp"
#include "support/env.hpp"
#include "support/http_stub.hpp"
#include "support/run_task.hpp"
#include "support/scratch.hpp"

namespace qarv::credentials::auth {
namespace {

using test::HttpStub;

// The trailing Z is part of what is tested: an expiry without an offset is refused as unparsable,
// so any replacement must keep one.
constexpr const char* kExpires = "2099-01-01T00:00:00Z";

// Builds a reply that passes every check by default, because both URLs start with the given base
// and so share its origin. The id goes unescaped into three places, the process_id field and both
// URLs, which lets a case pass ".." or "a%2F.." to spoil just that part. A quote in any argument
// would break the JSON itself.
std::string create_body(const std::string& base, const std::string& id = "p-1",
                        const std::string& expires = kExpires) {
    return R"({"process_id":")" + id + R"(","sign_in_url":")" + base + R"(/pellorin/cli/authenticate?process_id=)" +
           id + R"(","expires_at":")" + expires + R"(","poll_url":")" + base + "/qarv/sign-in/" + id + R"(/poll"})";
}

// GoogleTest builds a new fixture for each test, so the list of recorded requests starts empty and
// the counts in one test do not depend on another.
class GatewayTest : public ::testing::Test {
protected:
    // Unwraps the result of create so that tests can use the gateway directly. The first address
    // is the base the gateway reports, the second the one its requests go to.
    SignInGateway gateway(const std::string& base, const std::string& api, bool rewrite = false) {
        auto made = SignInGateway::create(io.get_executor(), base, api, rewrite, false);
        // A fatal GoogleTest assertion needs a function returning void, so a refused address is
        // reported by throwing, which fails the running test.
        if (!made) throw std::runtime_error(made.error());
        return std::move(*made);
    }
    // Blocks until the coroutine has finished. That is what allows calls such as run(gateway(base,
    // base).poll(poll)): the temporary gateway lives to the end of the full expression, and by
    // then the task is done. Keeping the awaitable and running it in a later statement would
    // outlive its gateway.
    template <typename T>
    T run(asio::awaitable<T> task) {
        // An asio awaitable can be moved but not copied.
        return test::run_task(io, std::move(task));
    }
    // Gateways hold an executor of this context, so they must not outlive the fixture. It is
    // declared before the server and therefore destroyed after it.
    asio::io_context io;
    HttpStub server;
};

// Walks one sign-in from start to end, feeding the poll URL from the first reply into the second
// call, then compares what the stub received.
TEST_F(GatewayTest, SendsTheDocumentedRequests) {
    const std::string base = server.base();
    server.on("POST", "/qarv/sign-in", {{.status = 201, .body = create_body(base)}});
    server.on("GET", "/qarv/sign-in/p-1/poll", {{.body = R"({"status":"completed","exchange_token":"tok"})"}});
    server.on("POST", "/qarv/sign-in/p-1/exchange", {{.status = 201, .body = R"({"api_key":"sk-new"})"}});
    // The surplus slashes must be trimmed from both addresses. Otherwise base_url() would differ
    // from base, and the targets checked below would start with more than one slash.
    auto gw = gateway(base + "//", base + "///");
    EXPECT_EQ(gw.base_url(), base);

    auto process = run(gw.create_process("challenge"));
    ASSERT_TRUE(process) << process.error().message;
    EXPECT_EQ(process->process_id, "p-1");
    EXPECT_EQ(process->poll_url, base + "/qarv/sign-in/p-1/poll");
    auto reply = run(gw.poll(process->poll_url));
    ASSERT_TRUE(reply) << reply.error().message;
    // The last field stays nullopt because the reply holds nothing besides a status and an
    // exchange token.
    EXPECT_EQ(*reply, (PollResponse{"completed", "tok", std::nullopt}));
    auto key = run(gw.exchange("p-1", "tok", "verifier"));
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(*key, "sk-new");

    const auto seen = server.requests();
    // Fatal on purpose, since the lines below index the first three requests.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].method + " " + seen[0].target, "POST /qarv/sign-in");
    // The comparison is on the exact text, so key order and the absence of spaces count. The
    // challenge is passed on as given, and the verifier first appears in the exchange request.
    EXPECT_EQ(seen[0].body, R"({"code_challenge":"challenge","code_challenge_method":"S256"})");
    EXPECT_EQ(seen[1].method + " " + seen[1].target, "GET /qarv/sign-in/p-1/poll");
    EXPECT_EQ(seen[2].method + " " + seen[2].target, "POST /qarv/sign-in/p-1/exchange");
    EXPECT_EQ(seen[2].body, R"({"exchange_token":"tok","code_verifier":"verifier"})");
    for (const auto& request : seen) {
        // No authorization, and none of curl's own Accept or Expect headers.
        EXPECT_EQ(request.headers.count("authorization"), 0u);
        EXPECT_EQ(request.headers.count("accept"), 0u);
        EXPECT_EQ(request.headers.count("expect"), 0u);
        // The GET carries no body, so a content type is demanded of the two POST requests alone.
        // at() throws when the header is absent, which also fails the test.
        if (request.method == "POST") {
            EXPECT_EQ(request.headers.at("content-type"), "application/json");
        }
    }
}

// Every failure while starting a sign-in has the kind Start; only the message tells a bad status,
// a bad body and a refused URL apart.
TEST_F(GatewayTest, CreateFailures) {
    const std::string base = server.base();
    struct Case {
        const char* name;
        HttpStub::Reply reply;
        const char* message;
    };
    // Each row spoils one thing. The 404 and 302 rows carry a valid body, which shows that the
    // status alone is enough to refuse. For the repeated key, replace(1, 0, ...) inserts right
    // after the opening brace, giving {"process_id":"q","process_id":"p-1",... with two values for
    // one key. The rows with a foreign or relative URL are otherwise well formed, so they get past
    // parsing and fail in URL validation with its own messages.
    const Case cases[] = {
        {"status 404", {.status = 404, .body = create_body(base)}, "Failed to start browser sign-in."},
        {"status 302", {.status = 302, .body = create_body(base)}, "Failed to start browser sign-in."},
        {"not JSON", {.body = "<html>"}, "Failed to parse sign-in response."},
        {"no poll_url", {.body = R"({"process_id":"p","sign_in_url":"x","expires_at":"y"})"},
         "Failed to parse sign-in response."},
        {"repeated key", {.body = create_body(base).replace(1, 0, R"("process_id":"q",)")},
         "Failed to parse sign-in response."},
        {"text after the value", {.body = create_body(base) + " {}"}, "Failed to parse sign-in response."},
        {"expiry without offset", {.body = create_body(base, "p-1", "2099-01-01T00:00:00")},
         "Failed to parse sign-in response."},
        {"process id leaving its segment", {.body = create_body(base, "..")}, "Failed to parse sign-in response."},
        {"process id with a slash", {.body = create_body(base, "a%2F..")}, "Failed to parse sign-in response."},
        {"sign-in URL elsewhere",
         {.body = R"({"process_id":"p","sign_in_url":"https://evil.example/x","expires_at":")" + std::string(kExpires) +
                  R"(","poll_url":")" + base + R"(/poll"})"},
         "URL origin validation failed."},
        {"poll URL unparsable",
         {.body = R"({"process_id":"p","sign_in_url":")" + base + R"(/x","expires_at":")" + std::string(kExpires) +
                  R"(","poll_url":"/poll"})"},
         "URL validation failed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same route is registered again on each pass, and the request that follows must get
        // this row's reply.
        server.on("POST", "/qarv/sign-in", {c.reply});
        auto got = run(gateway(base, base).create_process("c"));
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(), (SignInError{c.message, SignInErrorKind::Start}));
    }
}

// When no reply arrives, the message is a prefix ending in a colon plus the client's own text,
// unlike the fixed sentences used for a bad status.
TEST_F(GatewayTest, RequestsThatAreNotSentCarryTheClientError) {
    // A port nobody listens on: the stub's own port once it is gone.
    int closed_port = 0;
    {
        // The inner scope destroys this stub before the first request, so the port number has to
        // be copied out first.
        HttpStub gone;
        closed_port = gone.port();
    }
    const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port);
    auto gw = gateway(dead, dead);
    const std::pair<SignInError, std::string> cases[] = {
        {run(gw.create_process("c")).error(), "Failed to start browser sign-in: "},
        {run(gw.poll(dead + "/poll")).error(), "Browser sign-in poll failed: "},
        {run(gw.exchange("p", "t", "v")).error(), "Exchange failed: "},
    };
    for (const auto& [error, prefix] : cases) {
        // rfind with position 0 can match only at the start, so this is a starts-with test. The
        // text after the prefix comes from the client and is only required to be non-empty.
        EXPECT_EQ(error.message.rfind(prefix, 0), 0u) << error.message;
        EXPECT_GT(error.message.size(), prefix.size()) << error.message;
    }
    // An empty API address gets through create, or the helper would have thrown. The failure shows
    // up at the first request, with the same prefix as a refused connection.
    auto empty = run(gateway(dead, "").create_process("c"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message.rfind("Failed to start browser sign-in: ", 0), 0u) << empty.error().message;
}

TEST_F(GatewayTest, PollAndExchangeReplies) {
    const std::string base = server.base();
    const std::string poll = base + "/qarv/sign-in/p/poll";
    // The expected value is either a parsed reply or an error, so one comparison covers both
    // outcomes.
    struct PollCase {
        HttpStub::Reply reply;
        SignInResult<PollResponse> expected;
    };
    // A 410 becomes the status "expired" without its body being parsed, as "anything" is not JSON.
    // A completed reply without a token is still a valid poll reply here, a null message counts as
    // absent, and unknown keys are ignored. A status of the wrong type or a repeated key is a
    // parse error, while 500 and 302 fail on the HTTP status.
    const PollCase polls[] = {
        {{.status = 410, .body = "anything"}, PollResponse{"expired", std::nullopt, std::nullopt}},
        {{.body = R"({"status":"completed"})"}, PollResponse{"completed", std::nullopt, std::nullopt}},
        {{.body = R"({"status":"error","message":null,"extra":1})"}, PollResponse{"error", std::nullopt, std::nullopt}},
        {{.status = 500, .body = "{}"}, tl::unexpected(SignInError{"Browser sign-in poll failed.", SignInErrorKind::Poll})},
        {{.status = 302}, tl::unexpected(SignInError{"Browser sign-in poll failed.", SignInErrorKind::Poll})},
        {{.body = R"({"status":1})"}, tl::unexpected(SignInError{"Failed to parse poll response.", SignInErrorKind::Poll})},
        {{.body = R"({"status":"a","status":"b"})"},
         tl::unexpected(SignInError{"Failed to parse poll response.", SignInErrorKind::Poll})},
    };
    for (const auto& c : polls) {
        SCOPED_TRACE(c.reply.body);
        server.on("GET", "/qarv/sign-in/p/poll", {c.reply});
        EXPECT_EQ(run(gateway(base, base).poll(poll)), c.expected);
    }
    // The path /qarv/x lies under the configured /qarv, so the host is the only thing left to
    // refuse.
    auto refused = run(gateway(base, base + "/qarv").poll("https://evil.example/qarv/x"));
    EXPECT_EQ(refused.error(), (SignInError{"URL origin validation failed.", SignInErrorKind::Poll}));

    // An absent, null or empty key all end in this one error, which has its own kind. A key of the
    // wrong type is a parse error of kind Exchange instead.
    const auto missing = tl::unexpected(SignInError{"Exchange did not return an API key.", SignInErrorKind::MissingApiKey});
    struct ExchangeCase {
        HttpStub::Reply reply;
        SignInResult<std::string> expected;
    };
    const ExchangeCase exchanges[] = {
        {{.body = R"({"api_key":"sk-1"})"}, std::string("sk-1")},
        {{.body = "{}"}, missing},
        {{.body = R"({"api_key":null})"}, missing},
        {{.body = R"({"api_key":""})"}, missing},
        {{.status = 403}, tl::unexpected(SignInError{"Failed to exchange sign-in for API key.", SignInErrorKind::Exchange})},
        {{.body = R"({"api_key":5})"}, tl::unexpected(SignInError{"Failed to parse exchange response.", SignInErrorKind::Exchange})},
    };
    for (const auto& c : exchanges) {
        SCOPED_TRACE(c.reply.body);
        server.on("POST", "/qarv/sign-in/p/exchange", {c.reply});
        EXPECT_EQ(run(gateway(base, base).exchange("p", "t", "v")), c.expected);
    }
}

TEST_F(GatewayTest, PollIsSentWhereTheChecksLooked) {
    // curl alone would read "127.0.0.1:PORT\\" as user-info and go to evil.example; the
    // URL standard reads a backslash as a slash, and so does the request.
    const std::string base = server.base();
    // The backslash begins the path, so the user-info look-alike arrives as the ordinary path
    // segment "@evil.example".
    server.on("GET", "/@evil.example/x", {{.body = R"({"status":"pending"})"}});
    auto reply = run(gateway(base, base).poll(base + "\\@evil.example/x"));
    ASSERT_TRUE(reply) << reply.error().message;
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/@evil.example/x");
}

TEST_F(GatewayTest, RefusesToSendSecretsWithoutTls) {
    // The first address is https in both passes, so the refusal is due to the API address alone.
    for (const char* base : {"http://console.example", "ftp://console.example"}) {
        auto made = SignInGateway::create(io.get_executor(), "https://c.example", base, false, false);
        ASSERT_FALSE(made);
        EXPECT_EQ(made.error(), "Failed to start browser sign-in: the sign-in address must use https");
    }
    // Plain http is accepted for loopback hosts, whether written as an IPv4 address, as localhost
    // or as a bracketed IPv6 address.
    for (const char* base : {"https://c.example", "http://127.0.0.1:9", "http://localhost:9", "http://[::1]:9"})
        EXPECT_TRUE(SignInGateway::create(io.get_executor(), base, base, false, false)) << base;
}

// ---- Tenant lookup ---------------------------------------------------------------------

TEST_F(GatewayTest, TenantLookupAppliesOnlyWhatPassesTheChecks) {
    struct Case {
        HttpStub::Reply reply;
        const char* api_base;   // the provider's apiBase afterwards
        const char* qarv_base;  // the product base URL afterwards
    };
    const Case cases[] = {
        {{.body = R"({"api_base":"https://api.t.example/","qarv_base":"  https://t.example/app/ "})"},
         "https://api.t.example/v1", "https://t.example/app"},
        {{.body = R"({"api_base":"HTTPS://Api.T.example"})"}, "HTTPS://Api.T.example/v1", "https://old.example"},
        {{.body = R"({"qarv_base":"https://t.example/a?x=.."})"}, "https://old.example/v1", "https://t.example/a?x=.."},
        {{.body = R"({"api_base":"http://api.t.example"})"}, "https://old.example/v1", "https://old.example"},
        {{.body = R"({"api_base":"api.t.example"})"}, "https://old.example/v1", "https://old.example"},
        {{.body = R"({"api_base":"https://t.example/a/../b"})"}, "https://old.example/v1", "https://old.example"},
        {{.body = R"({"api_base":"https://t.example/a..b"})"}, "https://old.example/v1", "https://old.example"},
        {{.body = R"({"api_base":"https://t.example/a?x"})"}, "https://old.example/v1", "https://old.example"},
        {{.body = R"({"api_base":"https://t.example#f"})"}, "https://old.example/v1", "https://old.example"},
        {{.body = R"({"api_base":"   "})"}, "https://old.example/v1", "https://old.example"},
        {{.body = R"({"api_base":null,"qarv_base":null})"}, "https://old.example/v1", "https://old.example"},
        {{.body = "{}"}, "https://old.example/v1", "https://old.example"},
        {{.body = R"({"api_base":"https://a.example","api_base":"https://b.example"})"}, "https://old.example/v1",
         "https://old.example"},
        {{.status = 401, .body = R"({"api_base":"https://api.t.example"})"}, "https://old.example/v1",
         "https://old.example"},
        {{.status = 500}, "https://old.example/v1", "https://old.example"},
    };
    // Its API address is the value that the refused rows expect to find unchanged.
    rpc::ProviderView provider{"zorvane", "https://old.example/v1", "ZORVANE_API_KEY", "https://c", std::nullopt, true};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.body);
        server.on("GET", "/api/qarv/whoami", {c.reply});
        auto [p, qarv] = run(whoami::resolve_tenant_domains(provider, server.base() + "//", "k", "https://old.example",
                                                            false, test::fake_env({})));
        EXPECT_EQ(p.api_base, c.api_base);
        EXPECT_EQ(qarv, c.qarv_base);
        // Copying the returned address into the expected provider removes the one permitted
        // difference, so the comparison below covers all the remaining fields.
        auto expected = provider;
        expected.api_base = p.api_base;
        EXPECT_EQ(p, expected);  // nothing else of the provider changes
    }
    const auto seen = server.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].method + " " + seen[0].target, "GET /api/qarv/whoami");
    // Unlike the sign-in requests, which must carry no authorization, the lookup identifies itself
    // with the API key.
    EXPECT_EQ(seen[0].headers.at("authorization"), "Bearer k");
}

TEST_F(GatewayTest, TenantLookupSendsNothingWhenItMustNot) {
    server.on("GET", "/api/qarv/whoami", {{.status = 302, .headers = {{"Location", "/elsewhere"}}}});
    EXPECT_EQ(run(whoami::fetch(server.base(), "k", false, test::fake_env({}))), std::nullopt);
    EXPECT_EQ(server.requests().size(), 1u);  // the redirect is not followed

    // With the replay variable present in the environment the lookup gives no result, and the
    // count below is still the 1 left by the redirect.
    EXPECT_EQ(run(whoami::fetch(server.base(), "k", false, test::fake_env({{"QARV_REPLAY_FIXTURE", ""}}))),
              std::nullopt);
    EXPECT_EQ(run(whoami::fetch("http://console.example", "k", false, test::fake_env({}))), std::nullopt);
    EXPECT_EQ(server.requests().size(), 1u);
}

// Makes the same lookup first without and then with the test certificate in SSL_CERT_FILE, so the
// variable is what decides the outcome.
TEST(HttpClient, TrustsATestAuthorityFromSslCertFile) {
    // Declared first so that it is destroyed last, after the server and the environment settings
    // that use the certificate.
    test::ScratchDir dir;
    auto tls = test::make_test_certificate(dir.path().string());
    if (!tls) GTEST_SKIP() << "the openssl program is not available";
    HttpStub server(*tls);
    server.on("GET", "/api/qarv/whoami", {{.body = R"({"qarv_base":"https://t.example"})"}});
    asio::io_context io;
    {
        // Both OpenSSL variables are cleared for this block, so that settings on the developer's
        // machine cannot influence the handshake that has to fail.
        test::ScopedEnv no_file("SSL_CERT_FILE", std::nullopt);
        test::ScopedEnv no_dir("SSL_CERT_DIR", std::nullopt);
        EXPECT_EQ(test::run_task(io, whoami::fetch(server.base(), "k", false, test::fake_env({}))), std::nullopt);
    }
    test::ScopedEnv file("SSL_CERT_FILE", tls->cert_file);
    // The extra authority must be honoured whether or not the system store is used as well. The
    // single reply registered above serves both passes.
    for (bool system_store : {false, true}) {
        auto who = test::run_task(io, whoami::fetch(server.base(), "k", system_store, test::fake_env({})));
        EXPECT_EQ(who, (whoami::WhoAmI{std::nullopt, "https://t.example"})) << system_store;
    }
    EXPECT_EQ(server.requests().size(), 2u);  // the untrusted handshake never became a request
}

// A reply is read up to 1 MiB and no further: a bigger one, however it goes on,
// is an unusable reply, over TLS as over loopback HTTP.
TEST(HttpClient, SignInAndTenantRepliesOverOneMebibyteAreUnusable) {
    test::ScratchDir dir;
    auto tls = test::make_test_certificate(dir.path().string());
    if (!tls) GTEST_SKIP() << "the openssl program is not available";
    test::ScopedEnv trust("SSL_CERT_FILE", tls->cert_file);
    HttpStub server(*tls);
    const std::string base = server.base();
    // Leading spaces are legal JSON whitespace, so padding changes the size and not the meaning.
    // The subtraction is unsigned, so size must not be smaller than the JSON text.
    auto padded = [](const std::string& json, std::size_t size) { return std::string(size - json.size(), ' ') + json; };
    const std::string over = padded("{}", kMaxReplyBody + 1);
    // The two replies are served in turn. They hold the same JSON and differ by a single byte of
    // padding, so only the limit can explain a different outcome.
    server.on("POST", "/qarv/sign-in", {{.status = 201, .body = padded(create_body(base), kMaxReplyBody)},
                                        {.status = 201, .body = padded(create_body(base), kMaxReplyBody + 1)}});
    server.on("GET", "/qarv/sign-in/p-1/poll", {{.body = over}});
    server.on("POST", "/qarv/sign-in/p-1/exchange", {{.status = 201, .body = over}});
    server.on("GET", "/api/qarv/whoami", {{.body = padded(R"({"qarv_base":"https://t.example"})", kMaxReplyBody + 1)}});

    asio::io_context io;
    auto gw = SignInGateway::create(io.get_executor(), base, base, false, false);
    ASSERT_TRUE(gw) << gw.error();
    auto fits = test::run_task(io, gw->create_process("c"));
    EXPECT_TRUE(fits) << fits.error().message;  // exactly 1 MiB is read whole
    auto created = test::run_task(io, gw->create_process("c"));
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message, "Failed to parse sign-in response.");
    auto polled = test::run_task(io, gw->poll(base + "/qarv/sign-in/p-1/poll"));
    ASSERT_FALSE(polled);
    EXPECT_EQ(polled.error().message, "Failed to parse poll response.");
    // A small "{}" would give "Exchange did not return an API key.", so the parse message shows
    // that the oversized body was refused before its content was considered.
    auto exchanged = test::run_task(io, gw->exchange("p-1", "t", "v"));
    ASSERT_FALSE(exchanged);
    EXPECT_EQ(exchanged.error().message, "Failed to parse exchange response.");
    EXPECT_EQ(test::run_task(io, whoami::fetch(base, "k", false, test::fake_env({}))), std::nullopt);
    // Two creates, one poll, one exchange and one tenant lookup: an oversized reply fails after
    // its request was sent, and nothing is retried.
    EXPECT_EQ(server.requests().size(), 5u);
}

}  // namespace
}  // namespace qarv::credentials::auth
