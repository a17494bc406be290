// The package-index release source over HTTPS, against a stand-in index on
// 127.0.0.1 with a certificate made for the test.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/http_stub.hpp"
#include "support/run_task.hpp"
#include "support/scratch.hpp"
#include "common/log.hpp"
#include "update_notifier/check.hpp"
#include "update_notifier/check_gateway.hpp"
#include "http/client.hpp"
#include "support/env.hpp"

namespace {

using namespace qarv::update_notifier;
using qarv::test::HttpStub;
using namespace std::chrono_literals;
using qarv::test::closed_port;

constexpr const char* kIndexPath = "/simple/zorvane-qarv/";
constexpr const char* kIndex =
    R"({"versions":["2.26.0","2.27.0"],"files":[{"filename":"zorvane_qarv-2.27.0-py3-none-any.whl"}]})";

class IndexFetchTest : public ::testing::Test {
protected:
    void SetUp() override {
        tls = qarv::test::make_test_certificate(scratch.path().string());
        if (!tls) GTEST_SKIP() << "openssl is not available";
        server.emplace(*tls);
        cert.emplace("SSL_CERT_FILE", tls->cert_file);
        dir.emplace("SSL_CERT_DIR", std::nullopt);
        gateway::configure_tls_trust(false);
    }
    // A loaded machine can take seconds for a handshake under the sanitizers.
    gateway::FetchAnswer fetch(const std::string& base, std::chrono::milliseconds timeout = 30000ms) {
        auto gw = gateway::PyPIUpdateGateway::with_base_url("zorvane-qarv", base);
        gw.timeout = timeout;
        return qarv::test::run_task(io, gw.fetch_update());
    }

    qarv::test::ScratchDir scratch;
    std::optional<HttpStub::Tls> tls;
    std::optional<HttpStub> server;
    std::optional<qarv::test::ScopedEnv> cert;
    std::optional<qarv::test::ScopedEnv> dir;
    asio::io_context io;
};

TEST_F(IndexFetchTest, AsksTheJsonSimpleApi) {
    server->on("GET", kIndexPath, {{.body = kIndex}});
    for (const std::string trailing : {"", "/", "//"}) {
        auto answer = fetch(server->base() + trailing);
        ASSERT_TRUE(answer) << answer.error().text();
        EXPECT_EQ(*answer, "2.27.0");
    }
    const auto seen = server->requests();
    ASSERT_EQ(seen.size(), 3u);
    for (const auto& request : seen) {
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, kIndexPath);
        EXPECT_EQ(request.headers.at("accept"), "application/vnd.pypi.simple.v1+json");
    }
}

TEST_F(IndexFetchTest, FailedAnswers) {
    const struct {
        int status;
        std::string body;
        gateway::GatewayCause cause;
        std::string text;
    } cases[] = {
        {429, "", gateway::GatewayCause::RateLimited, "Rate limit exceeded while checking for updates."},
        {403, "", gateway::GatewayCause::Forbidden, "Request was forbidden while checking for updates."},
        {404, "", gateway::GatewayCause::NotFound, "Unable to fetch the releases. Please check your permissions."},
        {418, "", gateway::GatewayCause::UnexpectedResponse, "Unexpected response received while checking for updates."},
        {500, kIndex, gateway::GatewayCause::UnexpectedResponse,
         "Unexpected response received while checking for updates."},
        {200, "<html>", gateway::GatewayCause::InvalidResponse,
         "Received an invalid response while checking for updates."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server->on("GET", kIndexPath, {{.status = c.status, .body = c.body}});
        auto answer = fetch(server->base());
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().cause, c.cause);
        EXPECT_EQ(answer.error().text(), c.text);
    }
}

TEST_F(IndexFetchTest, RedirectIsNotFollowed) {
    server->on("GET", kIndexPath,
               {{.status = 301, .body = "<html>moved</html>", .headers = {{"Location", server->base() + "/moved/"}}}});
    server->on("GET", "/moved/", {{.body = kIndex}});
    auto answer = fetch(server->base());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().text(), "Received an invalid response while checking for updates.");
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(server->requests()[0].target, kIndexPath);
}

TEST_F(IndexFetchTest, NetworkFailures) {
    server->on("GET", kIndexPath, {{.body = kIndex, .delay = 2s}});
    const struct {
        const char* name;
        std::string base;
        std::chrono::milliseconds timeout;
    } cases[] = {
        {"refused port", "https://127.0.0.1:" + std::to_string(closed_port()), 5000ms},
        {"stalled server", server->base(), 300ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = fetch(c.base, c.timeout);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().cause, gateway::GatewayCause::Network);
        EXPECT_EQ(answer.error().text(), "Network error while checking for updates.");
    }
}

TEST_F(IndexFetchTest, UntrustedCertificateIsRefused) {
    server->on("GET", kIndexPath, {{.body = kIndex}});
    cert.reset();
    qarv::test::ScopedEnv none("SSL_CERT_FILE", std::nullopt);
    auto answer = fetch(server->base());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().cause, gateway::GatewayCause::Network);
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(IndexFetchTest, SystemStoreIsTrustedOnlyWhenChosen) {
    server->on("GET", kIndexPath, {{.body = kIndex}});
    cert.reset();
    qarv::test::ScopedEnv none("SSL_CERT_FILE", std::nullopt);
    // A system store that holds the test CA and nothing else.
    std::filesystem::create_directories(scratch.path() / "system-certs");
    qarv::http::set_system_store(qarv::http::SystemStore{tls->cert_file, (scratch.path() / "system-certs").string()});
    struct Restore {
        ~Restore() {
            qarv::http::set_system_store(std::nullopt);
            gateway::configure_tls_trust(false);
        }
    } restore;
    for (const bool use_system : {true, false}) {
        SCOPED_TRACE(use_system ? "system store chosen" : "built-in roots chosen");
        gateway::configure_tls_trust(use_system);
        auto answer = fetch(server->base());
        EXPECT_EQ(answer.has_value(), use_system);
        if (!answer) {
            EXPECT_EQ(answer.error().cause, gateway::GatewayCause::Network);
        }
    }
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(IndexFetchTest, BodyOverTheLimitIsInvalid) {
    std::string big = std::string(R"({"versions":["2.27.0"],"files":[],"pad":")") +
                      std::string(gateway::kMaxIndexBody, 'x') + "\"}";
    server->on("GET", kIndexPath, {{.body = std::move(big)}});
    auto answer = fetch(server->base(), 60000ms);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().cause, gateway::GatewayCause::InvalidResponse);
}

// Records WARN lines while it lives.
class WarnLines {
public:
    WarnLines() : previous_(qarv::log::current_sink()) {
        lines().clear();
        qarv::log::set_sink(&kSink);
    }
    ~WarnLines() { qarv::log::set_sink(previous_); }
    static std::vector<std::string>& lines() {
        static std::vector<std::string> seen;
        return seen;
    }

private:
    static void dispatch(qarv::log::Level level, std::string_view, std::string_view message,
                         std::span<const qarv::log::Field>) {
        if (level == qarv::log::Level::Warn) lines().emplace_back(message);
    }
    static bool enabled(qarv::log::Level, std::string_view) noexcept { return true; }
    static constexpr qarv::log::Sink kSink{&dispatch, &enabled};
    const qarv::log::Sink* previous_;
};

TEST_F(IndexFetchTest, BackgroundCheckRecordsAFailureForADay) {
    server->on("GET", kIndexPath, {{.status = 429}});
    qarv::test::ScopedEnv home("QARV_HOME", (scratch.path() / "home").string());
    qarv::test::ScopedEnv index("QARV_PACKAGE_INDEX_URL", server->base());
    cache::FileSystemUpdateCacheRepository repo;
    WarnLines warnings;
    auto index_gateway = [&] {
        auto gw = gateway::PyPIUpdateGateway::new_for("zorvane-qarv");
        gw.timeout = 30000ms;
        return gateway::UpdateCheckGateway(gw);
    };
    auto result = qarv::test::run_task(io, check::check_with(index_gateway(), repo));
    EXPECT_EQ(result, release_check::CheckResult(release_check::CheckFailed{
                          "Rate limit exceeded while checking for updates."}));
    EXPECT_EQ(WarnLines::lines(),
              std::vector<std::string>{"Update check failed: Rate limit exceeded while checking for updates."});
    auto record = repo.get();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->latest_version, "2.26.0");
    EXPECT_EQ(record->source, "pypi");
    // The failed check stands as the answer: the next check asks nobody.
    (void)qarv::test::run_task(io, check::check_with(index_gateway(), repo));
    EXPECT_EQ(server->requests().size(), 1u);
}

TEST_F(IndexFetchTest, ExtraTrustRoots) {
    namespace fs = std::filesystem;
    const std::string cert_pem = [&] {
        std::ifstream in(tls->cert_file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }();
    const fs::path certs = scratch.path() / "certs";
    fs::create_directories(certs / "sub");
    std::ofstream(certs / "sub" / "inner.pem") << cert_pem;
    fs::create_symlink(tls->cert_file, certs / "linked.pem");
    const std::string rejected = scratch.write("rejected.pem", cert_pem + "-----BEGIN CERTIFICATE-----\nAAAA\n").string();
    const std::string bad_base64 = scratch.write("bad64.pem", "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n").string();
    const std::string with_key = scratch.write("with_key.pem", "text outside\n" + cert_pem + "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n").string();
    const std::string missing = (scratch.path() / "missing.pem").string();
    const std::string builtin(qarv::http::builtin_roots());
    const struct {
        const char* name;
        std::map<std::string, std::string> env;
        bool has_test_cert;
        std::vector<std::string> warnings;
    } cases[] = {
        {"SSL_CERT_FILE empty", {{"SSL_CERT_FILE", ""}}, false, {}},
        {"SSL_CERT_FILE missing", {{"SSL_CERT_FILE", missing}}, false, {"Failed to read SSL certificates"}},
        {"SSL_CERT_FILE without END", {{"SSL_CERT_FILE", rejected}}, false, {"Failed to parse SSL certificates"}},
        {"SSL_CERT_FILE bad base64", {{"SSL_CERT_FILE", bad_base64}}, false, {"Failed to parse SSL certificates"}},
        {"SSL_CERT_FILE valid, other blocks ignored", {{"SSL_CERT_FILE", with_key}}, true, {}},
        {"SSL_CERT_DIR missing", {{"SSL_CERT_FILE", tls->cert_file}, {"SSL_CERT_DIR", missing}}, true,
         {"Failed to read SSL_CERT_DIR"}},
        {"SSL_CERT_DIR: symlink loaded, subfolder skipped", {{"SSL_CERT_DIR", certs.string()}}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WarnLines warnings;
        const std::string bundle = qarv::http::trust_bundle(false, qarv::test::fake_env(c.env));
        EXPECT_TRUE(bundle.starts_with(builtin.substr(0, 200)));
        EXPECT_EQ(bundle.find(cert_pem.substr(0, 120)) != std::string::npos, c.has_test_cert);
        EXPECT_EQ(bundle.find("PRIVATE KEY"), std::string::npos);
        EXPECT_EQ(WarnLines::lines(), c.warnings);
    }
    // The subfolder's copy is not read: the certificate appears once.
    const std::string from_dir = qarv::http::trust_bundle(false, qarv::test::fake_env({{"SSL_CERT_DIR", certs.string()}}));
    const std::string marker = cert_pem.substr(28, 64);
    EXPECT_EQ(from_dir.find(marker), from_dir.rfind(marker));
}

TEST(PackageIndexUrl, EnvironmentReplacesTheBuiltInIndexOnlyWithHttps) {
    const std::string built_in = gateway::package_index_url([](std::string_view) { return std::nullopt; });
    EXPECT_TRUE(built_in.starts_with("https://")) << built_in;
    const struct {
        const char* value;
        std::string want;
    } cases[] = {
        {"https://127.0.0.1:9/", "https://127.0.0.1:9/"},
        {"http://127.0.0.1:9", built_in},
        {"", built_in},
        {"https://", built_in},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        std::string value = c.value;
        EXPECT_EQ(gateway::package_index_url([&](std::string_view) { return value; }), c.want);
    }
}

}  // namespace
