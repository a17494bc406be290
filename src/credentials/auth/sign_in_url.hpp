// Checks of the URLs that the console hands back during sign-in: the page the
// browser opens and the URL that is polled must lie on the configured origin
// and under the configured path. Pure: no I/O, no state, nothing logged.
//
//   validate_url("https://c.example/tenant/a/x", "https://c.example/tenant/a", false, SignInErrorKind::Start)
//       // the input text as received
//   validate_url("https://other/x", "https://c.example", true, kind)   // "https://c.example/x"
//   normalize_url_path("/a/../..")    // "/"
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "common/url.hpp"
#include "credentials/auth/sign_in_error.hpp"

namespace qarv::credentials::auth::sign_in_url {

// The URL text to use, or a refusal carrying `kind`: "URL validation failed."
// (input or expected does not parse), "URL origin validation failed." (another
// origin and no rewrite allowed), "URL path validation failed." (outside the
// expected path). With `allow_origin_rewrite` a URL on another origin is moved
// onto the expected scheme, host, port and credentials.
tl::expected<std::string, SignInError> validate_url(std::string_view input, std::string_view expected,
                                                    bool allow_origin_rewrite, SignInErrorKind kind);

// Same scheme, same host (or both none) and the same port, a missing port being
// the scheme's default.
bool origins_match(const url::Url& a, const url::Url& b);

// The path percent-decoded (invalid UTF-8 as U+FFFD) and walked segment by
// segment: "" -> ".", "a/../.." -> "..", "/a/../.." -> "/", "/a//b/./c" -> "/a/b/c".
std::string normalize_url_path(std::string_view path);

}  // namespace qarv::credentials::auth::sign_in_url
