// The release source of this copy: how it was installed, and the gateway that
// asks the matching source for the newest release.
//
//   auto gateway = co_await gateway::UpdateCheckGateway::for_project(gateway::kDistribution);
//   gateway.source();                     // UpdateSource::Uv, ::Brew or ::PyPI
//   auto latest = co_await gateway.fetch_update();   // text, none, or UpdateGatewayError
//
// The package index is asked at QARV_PACKAGE_INDEX_URL: the build's setting,
// replaced by the environment variable of that name when it holds an https URL.
#pragma once

#include <chrono>
#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <asio/awaitable.hpp>
#include <tl/expected.hpp>

#include "common/env.hpp"
#include "update_notifier/brew_oracle.hpp"
#include "update_notifier/gateway.hpp"
#include "update_notifier/tools.hpp"
#include "update_notifier/uv_oracle.hpp"

namespace qarv::update_notifier::gateway {

using FetchAnswer = tl::expected<std::optional<std::string>, UpdateGatewayError>;

// A release source.
template <typename G>
concept UpdateGateway = requires(G& g) {
    { g.source() } -> std::same_as<UpdateSource>;
    { g.fetch_update() } -> std::same_as<asio::awaitable<FetchAnswer>>;
};

// An index body longer than this is an invalid response.
inline constexpr std::size_t kMaxIndexBody = std::size_t{32} << 20;

// The index base URL: the build's, or the environment's https URL.
std::string package_index_url(const EnvLookup& env = process_env());

class PyPIUpdateGateway {
public:
    // The index of `package_index_url`.
    static PyPIUpdateGateway new_for(std::string project);
    static PyPIUpdateGateway with_base_url(std::string project, std::string base_url);

    UpdateSource source() const { return UpdateSource::PyPI; }
    asio::awaitable<FetchAnswer> fetch_update() const;
    std::string request_url() const { return gateway::request_url(base_url_, project_); }

    // The client's total time-out (5 s).
    std::chrono::milliseconds timeout{5000};

private:
    PyPIUpdateGateway(std::string project, std::string base_url);
    std::string project_;
    std::string base_url_;  // without trailing "/"
};

// One of the three sources, chosen by the install source.
class UpdateCheckGateway {
public:
    using Variant = std::variant<PyPIUpdateGateway, uv_oracle::UvOracleGateway, brew_oracle::BrewOracleGateway>;
    explicit UpdateCheckGateway(Variant v) : variant_(std::move(v)) {}

    static asio::awaitable<UpdateCheckGateway> for_project(std::string project,
                                                           tools::Settings settings = tools::Settings::from_process());

    UpdateSource source() const;
    asio::awaitable<FetchAnswer> fetch_update() const;
    const Variant& variant() const { return variant_; }

private:
    Variant variant_;
};

// uv when the receipt belongs to the running program, brew when it lies in the
// cellar, else the package index. Never fails.
asio::awaitable<UpdateSource> install_source(tools::Settings settings = tools::Settings::from_process());

}  // namespace qarv::update_notifier::gateway
