// Where this copy was installed from and what its release source answers.
//
//   UpdateSource::Uv, as_str(UpdateSource::Uv)         // "uv"
//   parse_response(index_json)                          // newest release with a file, or none
//   parse_filename_version("zorvane_qarv-2.1.0-py3-none-any.whl")   // 2.1.0
//   request_url("https://index.example/", "zorvane-qarv")   // ".../simple/zorvane-qarv/"
//
// The steps here are pure; the queries that run children or go over the
// network build on them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "server/json.hpp"
#include "update_notifier/pep440.hpp"

namespace qarv::update_notifier::gateway {

// The distribution name on every release source.
inline constexpr std::string_view kDistribution = "zorvane-qarv";

enum class UpdateSource { PyPI, Uv, Brew };
std::string_view as_str(UpdateSource source);

enum class GatewayCause { RateLimited, Forbidden, NotFound, Network, UnexpectedResponse, InvalidResponse };

struct UpdateGatewayError {
    GatewayCause cause;
    std::optional<std::string> message;
    // The message, or the cause's default text.
    std::string text() const;
};
std::string_view default_gateway_message(GatewayCause cause);

// The failure an index status stands for: 429, 403, 404, any other 400..599.
std::optional<GatewayCause> status_cause(long status);

// "{base}/simple/{project}/" with the base's trailing "/" removed.
std::string request_url(std::string_view base_url, std::string_view project);

// The newest listed version that has a file not yanked, as its canonical text.
std::optional<std::string> parse_response(const server::json::Json& value);

// An index answer's body read as JSON with the rules of server::json::parse (the
// same texts are accepted and refused), keeping only what parse_response reads:
// "versions", and "filename" and "yanked" of each of "files". The other members
// (URLs, hashes, metadata) are checked and dropped, so a large answer is read in
// a fraction of the time and memory.
tl::expected<server::json::Json, std::string> read_index_answer(std::string_view body);

// The version a wheel (".whl") or source archive (".tar.gz", ".zip") name carries.
std::optional<pep440::Pep440Version> parse_filename_version(std::string_view name);

// The process-wide trust-store choice for HTTPS clients built afterwards: the
// operating system's store (true) or the built-in roots (false, at start).
void configure_tls_trust(bool use_system_store);
bool tls_trust_store();

}  // namespace qarv::update_notifier::gateway
