/*
 * Tests URL parsing, serialising, origins and the setters. parse gives an empty result for input
 * it refuses and otherwise a value that serialize turns into normalised text. The setters change
 * such a value in place and return whether they accepted the new part.
 */
#include "common/url.hpp"

#include <gtest/gtest.h>

namespace qarv::url {
namespace {

TEST(Url, ParsesAndSerialises) {
    struct Case {
        const char* input;
        const char* serialised;  // nullptr: does not parse
        // Scheme, host and any port that is not the default; the text `null` for the foo, mailto
        // and file rows. It is not read when `serialised` is nullptr.
        const char* origin;
    };
    const Case cases[] = {
        {"HTTPS://Example.COM:443/a/./b/../c?q#f", "https://example.com/a/c?q#f", "https://example.com"},
        {"http://h:80", "http://h/", "http://h"},
        {"http://h:8080/x", "http://h:8080/x", "http://h:8080"},
        {"  https://h/a\tb\n  ", "https://h/ab", "https://h"},
        {"https://h/%2e%2E/x/%2e/y", "https://h/x/y", "https://h"},
        {"https://h/a b\"<>`{}", "https://h/a%20b%22%3C%3E%60%7B%7D", "https://h"},
        {"https://h/?a b'#c d", "https://h/?a%20b%27#c%20d", "https://h"},
        {"https://u:p%40@h/", "https://u:p%40@h/", "https://h"},
        {"https://a@b@h/", "https://a%40b@h/", "https://h"},
        {"https:\\\\h\\a\\b", "https://h/a/b", "https://h"},
        {"https://c.example\\@evil/x", "https://c.example/@evil/x", "https://c.example"},
        {"https://[0:0::1]:8443/", "https://[::1]:8443/", "https://[::1]:8443"},
        {"https://[2001:db8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/", "https://[2001:db8::1:0:0:1]"},
        {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/", "https://[::ffff:c0a8:1]"},
        {"https://0x7f.1/", "https://127.0.0.1/", "https://127.0.0.1"},
        {"https://2130706433/", "https://127.0.0.1/", "https://127.0.0.1"},
        {"https://h%41.test/", "https://ha.test/", "https://ha.test"},
        {"foo://Host/Path", "foo://Host/Path", "null"},
        {"mailto:Me@x", "mailto:Me@x", "null"},
        {"file:///etc/hosts", "file:///etc/hosts", "null"},
        {"https://h:65536/", nullptr, nullptr},
        {"https://h:8a/", nullptr, nullptr},
        {"https://[::1/", nullptr, nullptr},
        {"https://1.2.3.256/", nullptr, nullptr},
        {"https://exämple.com/", nullptr, nullptr},
        {"https://h h/", nullptr, nullptr},
        {"https://u@/", nullptr, nullptr},
        {"https:///", nullptr, nullptr},
        {"/relative/path", nullptr, nullptr},
        {"c.example/x", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto u = parse(c.input);
        if (!c.serialised) {
            // The message is built only when the check fails, and `u` holds a value then, so the
            // dereference is valid.
            EXPECT_FALSE(u.has_value()) << u->serialize();
            continue;
        }
        ASSERT_TRUE(u.has_value());
        EXPECT_EQ(u->serialize(), c.serialised);
        EXPECT_EQ(u->origin(), c.origin);
        // Serialising is a fixed point of parsing.
        EXPECT_EQ(parse(u->serialize())->serialize(), c.serialised);
    }
}

TEST(Url, SettersFollowTheStandard) {
    auto u = *parse("https://user:pw@a.example:8443/p?q#f");
    EXPECT_TRUE(set_host(u, "b.example"));
    EXPECT_EQ(u.serialize(), "https://user:pw@b.example:8443/p?q#f");
    // An empty port removes 8443. User name and password must both be empty before the `@` goes
    // from the text.
    EXPECT_TRUE(set_port(u, ""));
    EXPECT_TRUE(set_username(u, ""));
    EXPECT_TRUE(set_password(u, ""));
    EXPECT_EQ(u.serialize(), "https://b.example/p?q#f");
    EXPECT_TRUE(set_port(u, "443"));  // the default port is not kept
    EXPECT_EQ(u.port, std::nullopt);
    EXPECT_TRUE(set_protocol(u, "http"));
    EXPECT_EQ(u.serialize(), "http://b.example/p?q#f");
    // The port was cleared above, so 9000 comes from this value; the colons inside the brackets
    // belong to the address.
    EXPECT_TRUE(set_host(u, "[::1]:9000"));
    EXPECT_EQ(u.serialize(), "http://[::1]:9000/p?q#f");
    // Left unescaped, `:` and `@` would end the user name when the text is parsed again.
    EXPECT_TRUE(set_username(u, "a b:@"));
    EXPECT_EQ(u.username, "a%20b%3A%40");

    // Refused values leave the URL as it was.
    const auto before = u;
    EXPECT_FALSE(set_protocol(u, "foo"));   // special to non-special
    EXPECT_FALSE(set_protocol(u, "1x"));
    EXPECT_FALSE(set_host(u, ""));           // a special URL needs a host
    EXPECT_FALSE(set_host(u, "bad host"));
    EXPECT_FALSE(set_port(u, "x1"));
    // The largest port is 65535.
    EXPECT_FALSE(set_port(u, "70000"));
    // One comparison after all six refusals shows that none of them left a partial change.
    EXPECT_EQ(u, before);

    // A mailto URL has an opaque path and no host, so a user name or port would have nothing to
    // belong to.
    auto opaque = *parse("mailto:x@y");
    EXPECT_FALSE(set_host(opaque, "h"));
    EXPECT_FALSE(set_username(opaque, "u"));
    EXPECT_FALSE(set_port(opaque, "1"));
}

}  // namespace
}  // namespace qarv::url
