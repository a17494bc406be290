/*
 * Decides whether a URL from the console may be used with a configured base. validate_url compares
 * origins, then paths, and returns the input or a copy moved onto the base's origin. Both paths go
 * through normalize_url_path, so encoded and dotted spellings compare alike.
 */
#include "credentials/auth/sign_in_url.hpp"

#include <vector>

#include "server/json.hpp"

namespace qarv::credentials::auth::sign_in_url {
namespace {

std::optional<std::uint16_t> effective_port(const url::Url& u) {
    return u.port ? u.port : url::default_port(u.scheme);
}

}  // namespace

bool origins_match(const url::Url& a, const url::Url& b) {
    return a.scheme == b.scheme && a.host == b.host && effective_port(a) == effective_port(b);
}

// Decoding comes before splitting, so "%2e%2e" acts as ".." and "/a/%2e%2e/b" gives "/b". The
// stack holds views into decoded, which must stay unchanged until joined is built.
std::string normalize_url_path(std::string_view path) {
    const std::string decoded = server::json::to_valid_utf8(url::percent_decode(path));
    const bool absolute = !decoded.empty() && decoded.front() == '/';
    std::vector<std::string_view> stack;
    std::string_view rest = decoded;
    for (;;) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == ".") {
            // skipped
        } else if (segment == "..") {
            if (!stack.empty() && stack.back() != "..")
                stack.pop_back();
            else if (!stack.empty() || !absolute)
                stack.push_back("..");
        } else {
            stack.push_back(segment);
        }
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    std::string joined;
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (i) joined += '/';
        joined += stack[i];
    }
    if (absolute) return "/" + joined;
    return joined.empty() ? "." : joined;
}

tl::expected<std::string, SignInError> validate_url(std::string_view input, std::string_view expected,
                                                    bool allow_origin_rewrite, SignInErrorKind kind) {
    auto refuse = [kind](const char* message) { return tl::unexpected(SignInError{message, kind}); };
    auto parsed = url::parse(input);
    if (!parsed) return refuse("URL validation failed.");
    auto base = url::parse(expected);
    if (!base) return refuse("URL validation failed.");
    const bool same_origin = origins_match(*parsed, *base);
    if (!allow_origin_rewrite && !same_origin) return refuse("URL origin validation failed.");

    // A base path of "/" shrinks to an empty prefix, which skips the path test because every path
    // lies under the root.
    std::string prefix = normalize_url_path(base->pathname());
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    if (!prefix.empty()) {
        const std::string path = normalize_url_path(parsed->pathname());
        // The "/" after the prefix matters: under "/tenant/a", "/tenant/a/x" passes and
        // "/tenant/ab" does not.
        const bool under = path == prefix || (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0 &&
                                              path[prefix.size()] == '/');
        if (!under) return refuse("URL path validation failed.");
    }
    if (same_origin) return std::string(input);

    // Each setter that the standard refuses leaves its component as it was.
    url::set_protocol(*parsed, base->scheme);
    url::set_host(*parsed, base->host.value_or(""));
    url::set_port(*parsed, base->port ? std::to_string(*base->port) : "");
    url::set_password(*parsed, base->password);
    url::set_username(*parsed, base->username);
    return parsed->serialize();
}

}  // namespace qarv::credentials::auth::sign_in_url
