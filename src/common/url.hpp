// URLs as the WHATWG URL Standard parses, serialises and edits them, for the
// absolute URLs that the network code checks (no base URL, no IDNA: a host
// with non-ASCII characters does not parse).
//
//   auto u = url::parse("HTTPS://Example.com:443/a/./b/../c?q#f");
//   u->serialize();        // "https://example.com/a/c?q#f"
//   u->pathname();         // "/a/c"
//   u->origin();           // "https://example.com"
//   url::set_host(*u, "other.test:8443");   // the standard's setters; a refused
//   url::set_port(*u, "");                  // value leaves the URL as it was
//
// Hosts are kept in their serialised form: a lower-case domain, dotted IPv4,
// "[...]" IPv6 in its compressed form, or an opaque host of another scheme.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qarv::url {

struct Url {
    std::string scheme;  // lower case, without ":"
    std::string username;  // percent-encoded
    std::string password;  // percent-encoded
    std::optional<std::string> host;
    std::optional<std::uint16_t> port;  // none when absent or the scheme's default
    bool opaque_path = false;
    std::string opaque;  // the path of a URL with an opaque path
    std::vector<std::string> path;  // the segments otherwise
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool special() const;
    bool includes_credentials() const { return !username.empty() || !password.empty(); }
    std::string serialize() const;
    // The path as the standard serialises it ("/" for a special URL with no segments).
    std::string pathname() const;
    // "scheme://host[:port]" for http, https, ws, wss and ftp; "null" otherwise.
    std::string origin() const;
    bool operator==(const Url&) const = default;
};

// The scheme's default port: 80 for http and ws, 443 for https and wss, 21 for ftp.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// An absolute URL, or nothing when it does not parse.
std::optional<Url> parse(std::string_view input);

// The setters of the standard. Each returns false when it left the URL unchanged.
bool set_protocol(Url& url, std::string_view value);
bool set_username(Url& url, std::string_view value);
bool set_password(Url& url, std::string_view value);
bool set_host(Url& url, std::string_view value);
bool set_port(Url& url, std::string_view value);

// Percent-decoding of every "%XX" with two hex digits; other "%" stay as they are.
std::string percent_decode(std::string_view text);

}  // namespace qarv::url
