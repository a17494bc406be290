/*
 * Turns a package index's JSON answer into the newest release that can be installed, and turns
 * failed queries into user-facing texts. read_index_answer streams the body through
 * IndexAnswerSax, which builds a small Json tree of the wanted members. parse_response then ranks
 * the listed versions and takes the first that a file still offers. Both lists go through the same
 * version parser and order, so differently spelled equal versions match. The trust-store flag is
 * the one piece of process-wide state here and takes no part in the parsing.
 */
#include "update_notifier/gateway.hpp"

#include <algorithm>
#include <atomic>
#include <string>
#include <utility>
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
        // PyPI leaves through the return after the switch, which covers a value outside the enum
        // too. These texts are also compared with the source stored in cache records, so a changed
        // spelling stops existing records from matching.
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
    // A message that is present but empty is still returned as it is; the default text stands in
    // only when there is none.
    return message ? *message : std::string(default_gateway_message(cause));
}

std::optional<GatewayCause> status_cause(long status) {
    if (status == 429) return GatewayCause::RateLimited;
    if (status == 403) return GatewayCause::Forbidden;
    if (status == 404) return GatewayCause::NotFound;
    // Must stay after the three specific codes, which lie in this range. 503 ends here, while 200,
    // 302 and 600 give no cause.
    if (status >= 400 && status <= 599) return GatewayCause::UnexpectedResponse;
    return std::nullopt;
}

std::string request_url(std::string_view base_url, std::string_view project) {
    while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
    // All trailing slashes are gone by now, so base "a//" and project "b" give "a/simple/b/".
    return std::string(base_url) + "/simple/" + std::string(project) + "/";
}

namespace {

// The member may be a boolean or a text giving the reason. A non-empty reason counts as yanked; an
// absent member, null or any other type does not.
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
        // In a wheel name the version stands between the first and second dash:
        // "zorvane_qarv-2.1.0-py3-none-any.whl" gives "2.1.0". Without a first dash there is no
        // version.
        const auto first = name.find('-');
        if (first == std::string_view::npos) return std::nullopt;
        const auto rest = name.substr(first + 1);
        version = rest.substr(0, rest.find('-'));
    } else if (ends_with(name, ".tar.gz") || ends_with(name, ".zip")) {
        name.remove_suffix(ends_with(name, ".zip") ? 4 : 7);
        // A source archive ends with its version, so the last dash counts and the project name may
        // hold dashes itself: "zorvane-qarv-2.1.0.tar.gz" gives "2.1.0". With no dash the whole
        // stem is tried as a version.
        const auto last = name.rfind('-');
        version = last == std::string_view::npos ? name : name.substr(last + 1);
    } else {
        return std::nullopt;
    }
    return pep440::parse_pep440_version(version);
}

namespace {

// Passes the events of the kept members to a ValueBuilder and counts the
// levels of the dropped ones, so the depth limit holds for them too.
class IndexAnswerSax {
public:
    bool null() { return value([&] { return builder_.null(); }); }
    bool boolean(bool v) { return value([&] { return builder_.boolean(v); }); }
    bool number_integer(Json::number_integer_t v) { return value([&] { return builder_.number_integer(v); }); }
    bool number_unsigned(Json::number_unsigned_t v) { return value([&] { return builder_.number_unsigned(v); }); }
    bool number_float(Json::number_float_t v, const std::string&) {
        return value([&] { return builder_.number_float(v); });
    }
    bool string(std::string& v) { return value([&] { return builder_.string(v); }); }
    // JSON text has no binary values; returning false stops the parse.
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& k) {
        if (skipped_ > 0) return true;
        // Level 1 is the answer itself, level 3 one entry of "files".
        if (kept_.size() == 1) {
            // For {"files": [{"url": 1}]} the key "files" is kept, the array and the entry raise
            // kept_ to three levels, and "url" then sets drop_next_, so the 1 never reaches the
            // builder.
            top_key_ = k;
            drop_next_ = k != "versions" && k != "files";
        } else if (kept_.size() == 3 && top_key_ == "files" && kept_[1] == false && kept_[2] == true) {
            // The shape test limits this filter to objects inside an array under "files"; an
            // object in place of that array keeps its nested keys.
            drop_next_ = k != "filename" && k != "yanked";
        }
        return drop_next_ ? true : builder_.key(k);
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // A builder that is already done has its complete value, so the fault lies in the text
        // behind it.
        error_ = builder_.done() ? "trailing characters" : server::json::parse_error_text(e);
        return false;
    }

    // A stop caused by this class has its text in error_; otherwise the builder itself refused an
    // event and holds the reason.
    std::string error() const { return error_.empty() ? builder_.error() : error_; }
    Json take() { return builder_.take(); }

private:
    template <typename F>
    bool value(F put) {
        if (skipped_ > 0) return true;
        // The exchange clears the flag as it reads it, so one dropped key costs exactly one value
        // and the next member starts clean.
        if (std::exchange(drop_next_, false)) return true;
        return put();
    }
    bool open(bool object) {
        if (skipped_ > 0 || std::exchange(drop_next_, false)) {
            ++skipped_;
            // Kept and dropped levels are added up: the first container dropped inside a "files"
            // entry counts as 3 + 1 = 4. Without this, deep nesting under an unwanted member would
            // escape the limit.
            if (kept_.size() + skipped_ >= server::json::kMaxDepth) {
                error_ = "recursion limit exceeded";
                return false;
            }
            return true;
        }
        kept_.push_back(object);
        return object ? builder_.start_object() : builder_.start_array();
    }
    bool close() {
        // Dropped containers lie inside the kept ones, so they close first. The builder never saw
        // them open and must not see them end.
        if (skipped_ > 0) {
            --skipped_;
            return true;
        }
        kept_.pop_back();
        return builder_.end_container();
    }

    server::json::ValueBuilder builder_;
    std::vector<bool> kept_;  // the open kept containers, true for an object
    std::size_t skipped_ = 0;
    bool drop_next_ = false;
    std::string top_key_;
    std::string error_;
};

}  // namespace

tl::expected<Json, std::string> read_index_answer(std::string_view body) {
    IndexAnswerSax sax;
    const auto ok = server::json::sax_parse(body, sax);
    if (!ok) return tl::unexpected(ok.error());
    // The parse has two ways to fail: an error of its own above, or false here when the handler
    // stopped it, in which case the handler holds the text.
    if (!*ok) return tl::unexpected(sax.error());
    return sax.take();
}

// With versions 1.0, 2.0 and 3.0 listed and the only file of 3.0 yanked, available holds 1.0 and
// 2.0, the search for 3.0 fails and "2.0" is returned. Pre-releases take part like any other
// version. A value that is no object, or a missing list, gives none.
std::optional<std::string> parse_response(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    std::vector<pep440::Pep440Version> versions;
    if (const Json* listed = server::json::member(value, "versions"); listed && listed->is_array()) {
        for (const Json& v : *listed)
            if (v.is_string())
                if (auto parsed = pep440::parse_pep440_version(v.get_ref<const std::string&>()))
                    versions.push_back(std::move(*parsed));
    }
    // Newest first. Stable, so among equal spellings such as 1.0 and 1.0.0 the one listed first
    // decides the returned text.
    std::stable_sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) { return a > b; });

    std::vector<pep440::Pep440Version> available;
    if (const Json* files = server::json::member(value, "files"); files && files->is_array()) {
        for (const Json& file : *files) {
            // One file that is not yanked is enough to make its version available, whatever the
            // state of the others.
            if (!file.is_object() || is_yanked(file)) continue;
            const Json* name = server::json::member(file, "filename");
            if (!name || !name->is_string()) continue;
            if (auto v = parse_filename_version(name->get_ref<const std::string&>())) available.push_back(std::move(*v));
        }
    }
    // binary_search needs ascending order under the same comparison; duplicates from a wheel and
    // an archive of one version do no harm.
    std::sort(available.begin(), available.end());
    for (const auto& v : versions)
        if (std::binary_search(available.begin(), available.end(), v)) return v.as_str();
    return std::nullopt;
}

}  // namespace qarv::update_notifier::gateway
