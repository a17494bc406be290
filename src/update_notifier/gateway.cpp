#include "update_notifier/gateway.hpp"

#include <algorithm>
#include <atomic>
#include <vector>

namespace qarv::update_notifier::gateway {

using server::json::Json;

namespace {
std::atomic<bool> g_use_system_trust_store{false};
}

void configure_tls_trust(bool use_system_store) { g_use_system_trust_store.store(use_system_store); }
bool tls_trust_store() { return g_use_system_trust_store.load(); }

std::string_view as_str(UpdateSource source) {
    switch (source) {
        case UpdateSource::Uv: return "uv";
        case UpdateSource::Brew: return "brew";
        case UpdateSource::PyPI: break;
    }
    return "pypi";
}

std::string_view default_gateway_message(GatewayCause cause) {
    switch (cause) {
        case GatewayCause::RateLimited: return "Rate limit exceeded while checking for updates.";
        case GatewayCause::Forbidden: return "Request was forbidden while checking for updates.";
        case GatewayCause::NotFound: return "Unable to fetch the releases. Please check your permissions.";
        case GatewayCause::Network: return "Network error while checking for updates.";
        case GatewayCause::UnexpectedResponse: return "Unexpected response received while checking for updates.";
        case GatewayCause::InvalidResponse: break;
    }
    return "Received an invalid response while checking for updates.";
}

std::string UpdateGatewayError::text() const {
    return message ? *message : std::string(default_gateway_message(cause));
}

std::optional<GatewayCause> status_cause(long status) {
    if (status == 429) return GatewayCause::RateLimited;
    if (status == 403) return GatewayCause::Forbidden;
    if (status == 404) return GatewayCause::NotFound;
    if (status >= 400 && status <= 599) return GatewayCause::UnexpectedResponse;
    return std::nullopt;
}

std::string request_url(std::string_view base_url, std::string_view project) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    return std::string(base_url) + "/simple/" + std::string(project) + "/";
}

namespace {

bool is_yanked(const Json& file) {
    const Json* yanked = server::json::member(file, "yanked");
    if (!yanked) return false;
    if (yanked->is_boolean()) return yanked->get<bool>();
    if (yanked->is_string()) return !yanked->get_ref<const std::string&>().empty();
    return false;
}

bool ends_with(std::string_view s, std::string_view end) {
    return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

std::optional<pep440::Pep440Version> parse_filename_version(std::string_view name) {
    std::string_view version;
    if (ends_with(name, ".whl")) {
        name.remove_suffix(4);
        const auto first = name.find('-');
        if (first == std::string_view::npos) return std::nullopt;
        const auto rest = name.substr(first + 1);
        version = rest.substr(0, rest.find('-'));
    } else if (ends_with(name, ".tar.gz") || ends_with(name, ".zip")) {
        name.remove_suffix(ends_with(name, ".zip") ? 4 : 7);
        const auto last = name.rfind('-');
        version = last == std::string_view::npos ? name : name.substr(last + 1);
    } else {
        return std::nullopt;
    }
    return pep440::parse_pep440_version(version);
}

std::optional<std::string> parse_response(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    std::vector<pep440::Pep440Version> versions;
    if (const Json* listed = server::json::member(value, "versions"); listed && listed->is_array()) {
        for (const Json& v : *listed)
            if (v.is_string())
                if (auto parsed = pep440::parse_pep440_version(v.get_ref<const std::string&>()))
                    versions.push_back(std::move(*parsed));
    }
    std::stable_sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a > b; });

    std::vector<pep440::Pep440Version> available;
    if (const Json* files = server::json::member(value, "files"); files && files->is_array()) {
        for (const Json& file : *files) {
            if (!file.is_object() || is_yanked(file)) continue;
            const Json* name = server::json::member(file, "filename");
            if (!name || !name->is_string()) continue;
            if (auto v = parse_filename_version(name->get_ref<const std::string&>())) available.push_back(std::move(*v));
        }
    }
    std::sort(available.begin(), available.end());
    for (const auto& v : versions)
        if (std::binary_search(available.begin(), available.end(), v)) return v.as_str();
    return std::nullopt;
}

}  // namespace qarv::update_notifier::gateway
