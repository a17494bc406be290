/*
 * Finds out how the program was installed and asks the matching place for a newer release: uv,
 * brew or, failing both, the package index. for_project makes the choice once and keeps the chosen
 * gateway in a variant, to which source and fetch_update then dispatch. On the index path a
 * failure is reduced to a cause without a message, and the reply passes checks of size, status and
 * form before it is parsed.
 */
#include "update_notifier/check_gateway.hpp"

#include <asio/this_coro.hpp>

#include "observability/log.hpp"
#include "server/json.hpp"
#include "http/client.hpp"

#ifndef QARV_PACKAGE_INDEX_URL
#define QARV_PACKAGE_INDEX_URL "https://pypi.org"
#endif

namespace qarv::update_notifier::gateway {

namespace {
constexpr std::string_view kTarget = "qarv_rs::update_notifier::gateway";
}

std::string package_index_url(const EnvLookup& env) {
    if (auto value = env("QARV_PACKAGE_INDEX_URL")) {
        // The scheme prefix is 8 characters long, so a value that is nothing but the prefix is
        // refused. The comparison is case-sensitive, and a refused value falls through to the
        // built-in index after the warning.
        if (value->starts_with("https://") && value->size() > 8) return *value;
        observability::log(observability::Level::Warn, kTarget,
                           "QARV_PACKAGE_INDEX_URL is not an https URL; using the built-in index",
                           {{"value", *value}});
    }
    return QARV_PACKAGE_INDEX_URL;
}

PyPIUpdateGateway::PyPIUpdateGateway(std::string project, std::string base_url) : project_(std::move(project)) {
    while (!base_url.empty() && base_url.back() == '/') base_url.pop_back();
    base_url_ = std::move(base_url);
}

PyPIUpdateGateway PyPIUpdateGateway::new_for(std::string project) {
    return PyPIUpdateGateway(std::move(project), package_index_url());
}

PyPIUpdateGateway PyPIUpdateGateway::with_base_url(std::string project, std::string base_url) {
    return PyPIUpdateGateway(std::move(project), std::move(base_url));
}

asio::awaitable<FetchAnswer> PyPIUpdateGateway::fetch_update() const {
    auto ex = co_await asio::this_coro::executor;
    auto client = http::build_http_client_for(ex, tls_trust_store(), timeout);
    if (!client) co_return tl::unexpected(UpdateGatewayError{GatewayCause::Network, std::nullopt});
    http::Request request;
    request.url = request_url();
    request.headers = {{"Accept", "application/vnd.pypi.simple.v1+json"}};
    request.max_body = kMaxIndexBody;
    auto reply = co_await client->send(std::move(request));
    if (!reply) {
        // An oversized body means the index did answer, so it is reported as an invalid response;
        // other send errors count as network failures.
        if (reply.error() == http::kBodyTooLarge)
            co_return tl::unexpected(UpdateGatewayError{GatewayCause::InvalidResponse, std::nullopt});
        observability::log(observability::Level::Debug, kTarget, "package index request failed",
                           {{"err", reply.error()}});
        co_return tl::unexpected(UpdateGatewayError{GatewayCause::Network, std::nullopt});
    }
    // The status is judged before the body, so the body of a reply with a failing status is not
    // parsed.
    if (auto cause = status_cause(reply->status)) co_return tl::unexpected(UpdateGatewayError{*cause, std::nullopt});
    auto json = read_index_answer(reply->body);
    if (!json) co_return tl::unexpected(UpdateGatewayError{GatewayCause::InvalidResponse, std::nullopt});
    co_return parse_response(*json);
}

UpdateSource UpdateCheckGateway::source() const {
    return std::visit([](const auto& g) { return g.source(); }, variant_);
}

asio::awaitable<FetchAnswer> UpdateCheckGateway::fetch_update() const {
    if (auto* g = std::get_if<PyPIUpdateGateway>(&variant_)) co_return co_await g->fetch_update();
    if (auto* g = std::get_if<uv_oracle::UvOracleGateway>(&variant_)) co_return co_await g->fetch_update();
    // std::get throws if the variant holds something else, so a further gateway type needs its own
    // branch above this one.
    co_return co_await std::get<brew_oracle::BrewOracleGateway>(variant_).fetch_update();
}

asio::awaitable<UpdateSource> install_source(tools::Settings settings) {
    // Each await is a statement of its own: GCC 12 mishandles temporaries of an
    // await inside a condition.
    const bool uv = co_await uv_oracle::is_uv_managed(settings);
    // uv is asked first, and brew is not run at all when uv claims the install; PyPI is the answer
    // when neither does.
    if (uv) co_return UpdateSource::Uv;
    const bool brew = co_await brew_oracle::is_brew_install(settings);
    if (brew) co_return UpdateSource::Brew;
    co_return UpdateSource::PyPI;
}

asio::awaitable<UpdateCheckGateway> UpdateCheckGateway::for_project(std::string project, tools::Settings settings) {
    // The settings are copied into this call, which leaves them whole for the move below. Only one
    // arm of the conditional is evaluated, so they are moved from at most once.
    const UpdateSource source = co_await install_source(settings);
    Variant chosen = source == UpdateSource::Uv     ? Variant(uv_oracle::UvOracleGateway(std::move(settings)))
                     : source == UpdateSource::Brew ? Variant(brew_oracle::BrewOracleGateway(std::move(settings)))
                                                    : Variant(PyPIUpdateGateway::new_for(std::move(project)));
    co_return UpdateCheckGateway(std::move(chosen));
}

}  // namespace qarv::update_notifier::gateway
