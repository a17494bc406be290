/*
 * Checks how a received URL is accepted, refused or moved onto a configured origin, and how URL
 * paths are brought into one comparable form. In the first table each row passes a URL, the
 * expected URL and the rewrite flag to validate_url and compares either the resulting URL or the
 * complete error. The second table feeds normalize_url_path directly with encoded, relative and
 * dotted paths. The rows are independent of each other, so new ones can go anywhere in their
 * table.
 */
#include "credentials/auth/sign_in_url.hpp"

#include <gtest/gtest.h>

namespace qarv::credentials::auth::sign_in_url {
namespace {

// The message names the check that failed. This one is used when either the received or the
// expected URL cannot be parsed.
constexpr const char* kValidation = "URL validation failed.";
constexpr const char* kOrigin = "URL origin validation failed.";
constexpr const char* kPath = "URL path validation failed.";

TEST(SignInUrl, ValidatesAgainstTheExpectedUrl) {
    // A row sets exactly one of result and refusal, and a non-null result selects the success
    // branch in the loop.
    struct Case {
        const char* input;
        const char* expected;
        bool rewrite;
        const char* result;   // the URL to use, or nullptr
        const char* refusal;  // the message when refused
    };
    // The expected path must match on whole segments: "/tenant/abc/" admits "/tenant/abc" and
    // "/tenant/abc/x" but not "/tenant/abcd". Decoding comes first, so
    // "/tenant/abc%2F..%2F..%2Fother" counts as "/other" and is refused. Rewriting keeps path,
    // query and fragment but takes host, port and user-info from the expected URL, and the path is
    // still checked afterwards.
    const Case cases[] = {
        // Same origin: the input comes back exactly as received.
        {"https://C.Example/tenant/abc/x?y#z", "https://c.example/tenant/abc", false,
         "https://C.Example/tenant/abc/x?y#z", nullptr},
        {"https://c.example:443/a", "https://c.example", false, "https://c.example:443/a", nullptr},
        {"https://c.example/anything", "https://c.example/", false, "https://c.example/anything", nullptr},
        {"https://c.example/tenant/abc", "https://c.example/tenant/abc/", false, "https://c.example/tenant/abc",
         nullptr},
        {"https://c.example/tenant/abc/", "https://c.example/tenant/abc/", false, "https://c.example/tenant/abc/",
         nullptr},
        {"https://c.example/tenant/abc/x", "https://c.example/tenant/abc/", false, "https://c.example/tenant/abc/x",
         nullptr},
        {"https://c.example/tenant/abcd", "https://c.example/tenant/abc/", false, nullptr, kPath},
        {"https://c.example/tenant/ab", "https://c.example/tenant/abc/", false, nullptr, kPath},
        {"https://c.example/tenant/abc%2F..%2F..%2Fother", "https://c.example/tenant/abc", false, nullptr, kPath},
        {"https://c.example/tenant/abc/%2e%2e/%2e%2e/other", "https://c.example/tenant/abc", false, nullptr, kPath},
        {"https://c.example/other?p=/tenant/abc", "https://c.example/tenant/abc", false, nullptr, kPath},
        // Another origin.
        {"https://evil.example/x", "https://c.example", false, nullptr, kOrigin},
        {"http://c.example/x", "https://c.example", false, nullptr, kOrigin},
        {"https://c.example:8443/x", "https://c.example", false, nullptr, kOrigin},
        {"https://c.example\\@evil/x", "https://evil", false, nullptr, kOrigin},
        {"https://c.example\t.evil/x", "https://c.example.evil", false, "https://c.example\t.evil/x", nullptr},
        {"https://[::1]:8443/p", "https://[0::1]:8443", false, "https://[::1]:8443/p", nullptr},
        {"https://user:pw@c.example/x", "https://c.example", false, "https://user:pw@c.example/x", nullptr},
        // Unparsable.
        {"/sign-in?x=1", "https://c.example", false, nullptr, kValidation},
        {"c.example/sign-in", "https://c.example", true, nullptr, kValidation},
        {"https://c.example/x", "not a url", false, nullptr, kValidation},
        {"https://exämple/x", "https://c.example", true, nullptr, kValidation},
        // Rewriting onto the configured origin.
        {"http://internal:9000/tenant/a/s?q=1#f", "https://c.example/tenant/a", true,
         "https://c.example/tenant/a/s?q=1#f", nullptr},
        {"https://user:pw@other.example/x", "https://c.example", true, "https://c.example/x", nullptr},
        {"https://other.example/x", "https://me:s@c.example:8443", true, "https://me:s@c.example:8443/x", nullptr},
        {"https://other.example/elsewhere", "https://c.example/tenant/a", true, nullptr, kPath},
        {"https://other.example/x", "http://[::1]:8080", true, "http://[::1]:8080/x", nullptr},
        // A special URL cannot be moved onto a non-special scheme: the scheme stays.
        {"https://other.example/x/y", "foo://c.example/x", true, "https://c.example/x/y", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.input) + " against " + c.expected);
        auto got = validate_url(c.input, c.expected, c.rewrite, SignInErrorKind::Poll);
        if (c.result) {
            ASSERT_TRUE(got.has_value()) << got.error().message;
            EXPECT_EQ(*got, c.result);
        } else {
            ASSERT_FALSE(got.has_value()) << *got;
            // The kind passed in must come back unchanged, since the caller decides which step of
            // the sign-in the refusal belongs to.
            EXPECT_EQ(got.error(), (SignInError{c.refusal, SignInErrorKind::Poll}));
        }
    }
}

TEST(SignInUrl, NormalisesPaths) {
    // Escapes are decoded before dots are resolved, so "/a/%2E%2e/b" becomes "/a/../b" and then
    // "/b". A rooted path cannot climb above "/", while a relative one keeps its surplus:
    // "a/b/../../.." uses up both names and leaves "..". An empty path becomes ".", repeated and
    // trailing slashes disappear, and the byte FF, which is not valid UTF-8, turns into the
    // replacement character.
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},           {"/", "/"},           {"a/../..", ".."},      {"/a/../..", "/"},
        {"/a//b/./c", "/a/b/c"}, {"/a%20b", "/a b"}, {"../../x", "../../x"}, {"/a/%2E%2e/b", "/b"},
        {"/a%2Fb", "/a/b"},   {"/%ff", "/\xEF\xBF\xBD"}, {"a/b/../../..", ".."}, {"/x/", "/x"},
    };
    for (const auto& [path, normal] : cases) EXPECT_EQ(normalize_url_path(path), normal) << path;
}

}  // namespace
}  // namespace qarv::credentials::auth::sign_in_url
