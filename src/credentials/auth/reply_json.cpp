/*
 * Guards what comes in from and goes out to the console: one function turns a reply body into JSON
 * or nothing, the other decides whether a base URL may be used for secrets.
 */
#include "credentials/auth/reply_json.hpp"

#include <set>
#include <string>
#include <vector>

#include "common/url.hpp"

namespace qarv::credentials::auth {

std::optional<server::json::Json> parse_console_reply(std::string_view body) {
    auto value = server::json::parse(body);
    if (!value) return std::nullopt;
    // The strict parse keeps the last of two equal keys; find them with a second pass.
    std::vector<std::set<std::string>> keys;
    bool repeated = false;
    auto note = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
        using E = nlohmann::json::parse_event_t;
        // One key set per open object, so a name is compared only with its siblings: {"a":{"a":1}}
        // passes, {"a":1,"a":2} is refused.
        if (event == E::object_start) keys.emplace_back();
        if (event == E::object_end && !keys.empty()) keys.pop_back();
        if (event == E::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second) repeated = true;
        return true;
    };
    const auto ignored = nlohmann::json::parse(body.begin(), body.end(), note, false);
    (void)ignored;
    if (repeated) return std::nullopt;
    return std::move(*value);
}

bool secure_base(std::string_view base) {
    auto parsed = url::parse(base);
    if (!parsed) return false;
    if (parsed->scheme == "https") return true;
    if (parsed->scheme != "http" || !parsed->host) return false;
    const std::string& host = *parsed->host;
    // Digits and dots only, so that a name like 127.example.com does not pass by its prefix.
    const bool ipv4 = host.find_first_not_of("0123456789.") == std::string::npos;
    return host == "localhost" || host == "[::1]" || (ipv4 && host.rfind("127.", 0) == 0);
}

}  // namespace qarv::credentials::auth
