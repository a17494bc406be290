/*
 * Parses, edits and prints URLs with the state machine of the URL standard, without base URLs or
 * internationalised host names. parse sends a whole string through run from the first state; the
 * setters for protocol, host and port enter run with an override at the part they change, and work
 * on a copy so that a refused value leaves the caller's URL as it was. Hosts pass through
 * parse_host, which picks IPv6, IPv4, an opaque host or a lower-cased domain. Text components are
 * stored already percent-encoded, so serialize only has to join them.
 */
#include "common/url.hpp"

#include <array>
#include <charconv>

namespace qarv::url {
namespace {

// Lies outside the range of an unsigned byte, so the end of the input cannot be mistaken for a
// character.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
// The caller has checked is_hex first; other characters give meaningless numbers. 'F' is lowered
// to 'f', and 'f' - 'a' + 10 is 15.
int hex_value(int c) {
    if (is_digit(c)) return c - '0';
    return lower(static_cast<char>(c)) - 'a' + 10;
}

enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Tells which bytes a component must have escaped. '%' is in none of the sets, so escapes already
// present in the input pass through and are not escaped a second time.
bool in_set(unsigned char c, EncodeSet set) {
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0: return false;
        case EncodeSet::Fragment: return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
        case EncodeSet::SpecialQuery:
            if (set == EncodeSet::SpecialQuery && c == '\'') return true;
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::Path:
        case EncodeSet::Userinfo:
            if (c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' || c == '^' || c == '`' ||
                c == '{' || c == '}')
                return true;
            // Credentials also escape the delimiters that would otherwise split or end them when
            // the URL is read again, such as ':' and '@'.
            if (set == EncodeSet::Path) return false;
            return c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' || c == ']' ||
                   c == '|';
    }
    return false;
}

void encode_into(std::string& out, unsigned char c, EncodeSet set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (!in_set(c, set)) {
        out += static_cast<char>(c);
        return;
    }
    out += '%';
    // The high four bits come first: '@' is 0x40, which gives "%40".
    out += kHex[c >> 4];
    out += kHex[c & 15];
}

std::string encode(std::string_view text, EncodeSet set) {
    std::string out;
    for (char c : text) encode_into(out, static_cast<unsigned char>(c), set);
    return out;
}

bool forbidden_host(unsigned char c) {
    switch (c) {
        case 0: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
        case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
            return true;
        default: return false;
    }
}
// Applied after percent-decoding, so a '%' still present is a literal one: "a%25b" decodes to
// "a%b" and is refused.
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// ---- Hosts -------------------------------------------------------------------------

// An IPv4 number: decimal, "0x" hex or leading-zero octal; nothing on failure.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty()) return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        part.remove_prefix(2);
        radix = 16;
    } else if (part.size() >= 2 && part[0] == '0') {
        part.remove_prefix(1);
        radix = 8;
    }
    // A bare "0x" has no digits left and counts as 0. A lone "0" stays decimal, since both
    // prefixes need at least two characters.
    if (part.empty()) return 0;
    std::uint64_t value = 0;
    for (char c : part) {
        int d = -1;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        if (radix != 16 && is_digit(c)) d = c - '0';
        if (d < 0 || d >= radix) return std::nullopt;
        value = value * radix + d;
        // Holding the value at 2^40 keeps a long run of digits from wrapping round into the valid
        // range; it is still above the 2^32 bound that parse_ipv4 applies at the widest.
        if (value > (std::uint64_t{1} << 40)) value = std::uint64_t{1} << 40;  // already too large
    }
    return value;
}

// The result has at least one part, since empty text gives one empty part; callers rely on this
// when they use back(). The views point into `text`.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = text.find('.', start);
        parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts;
}

bool ends_in_number(std::string_view domain) {
    auto parts = split_dots(domain);
    // One trailing dot is passed over, so "1.2.3.4." is judged by its "4".
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    auto last = parts.back();
    // All-digit labels count even where ipv4_number refuses them. "09" is not valid octal, but a
    // host ending in it must go to parse_ipv4 and fail there, not be kept as a domain.
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
    return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view domain) {
    auto parts = split_dots(domain);
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n) return std::nullopt;
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255) return std::nullopt;
    // The last number fills all the bytes the earlier ones leave. With two numbers its bound is
    // 2^24, so "127.1" becomes 1 + (127 << 24) and prints as 127.0.0.1.
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size())))) return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int i = 3; i >= 0; --i) {
        out += std::to_string((address >> (8 * i)) & 255);
        if (i) out += '.';
    }
    return out;
}

std::optional<std::string> parse_ipv6(std::string_view input) {
    std::array<std::uint16_t, 8> address{};
    // `piece` is the next slot to fill, and `compress` the slot just after the zero that "::"
    // stands for, or -1 while no "::" has been seen.
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : kEof; };
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8) return std::nullopt;
        if (at(p) == ':') {
            // A second "::" would leave the lengths of both gaps open, so it is refused.
            if (compress != -1) return std::nullopt;
            ++p;
            compress = ++piece;
            continue;
        }
        int value = 0, length = 0;
        // A fifth hex digit is left unread here and refused below, being neither ':' nor the end.
        while (length < 4 && is_hex(at(p))) {
            value = value * 16 + hex_value(at(p));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0) return std::nullopt;
            // The digits just read as hex were the first decimal number of a dotted tail, so step
            // back and read them again in base ten. The tail fills two pieces and so cannot start
            // after piece 6.
            p -= length;
            if (piece > 6) return std::nullopt;
            int seen = 0;
            while (at(p) != kEof) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (!is_digit(at(p))) return std::nullopt;
                while (is_digit(at(p))) {
                    // A digit after a leading 0 is refused: "0" passes and "01" does not.
                    int n = at(p) - '0';
                    if (v4 == -1)
                        v4 = n;
                    else if (v4 == 0)
                        return std::nullopt;
                    else
                        v4 = v4 * 10 + n;
                    if (v4 > 255) return std::nullopt;
                    ++p;
                }
                // Two decimal numbers share one piece: "1.2" gives 1 * 0x100 + 2 = 0x0102. The
                // slot moves on after the second and the fourth number.
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4) ++piece;
            }
            if (seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single ':' at the end announces a piece that never comes.
            if (at(p) == kEof) return std::nullopt;
        } else if (at(p) != kEof) {
            return std::nullopt;
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // The pieces read after "::" move to the end and zeros take their place. For "::1",
        // compress is 1 and piece is 2, so one swap exchanges slots 7 and 1, which leaves the 1 in
        // the last slot.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return std::nullopt;
    }
    // The first longest run of two or more zero pieces is compressed.
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        int j = i;
        while (j < 8 && address[j] == 0) ++j;
        // Strictly longer is required, so the first of two equal runs wins; with best_len starting
        // at 1, a lone zero piece is written out.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (int i = 0; i < 8; ++i) {
        if (ignore0 && address[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // The piece before the run has already written one ':', so only a run at the very
            // start needs both.
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char buf[8];
        auto r = std::to_chars(buf, buf + sizeof buf, address[i], 16);
        out.append(buf, r.ptr);
        if (i != 7) out += ':';
    }
    return out + "]";
}

// Brackets mean IPv6 whatever the scheme. An opaque host, that of a scheme that is not special,
// keeps its letter case and may be empty; any other is decoded, lower-cased and then tested for
// the IPv4 form.
std::optional<std::string> parse_host(std::string_view input, bool opaque) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']') return std::nullopt;
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (opaque) {
        for (char c : input)
            if (forbidden_host(static_cast<unsigned char>(c))) return std::nullopt;
        return encode(input, EncodeSet::C0);
    }
    // Decoding comes before the checks so that escaped delimiters are caught as well: "a%2Fb"
    // turns into "a/b" and is refused.
    std::string domain = percent_decode(input);
    for (char& c : domain) {
        auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || forbidden_domain(u)) return std::nullopt;  // no IDNA here
        c = lower(c);
    }
    if (domain.empty()) return std::nullopt;
    if (ends_in_number(domain)) return parse_ipv4(domain);
    return domain;
}

// ---- The parser --------------------------------------------------------------------

enum class State {
    SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes, PathOrAuthority, Authority,
    Host, Port, File, FileSlash, FileHost, PathStart, Path, OpaquePath, Query, Fragment,
};

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// An escaped dot counts as a dot in either letter case, so "%2E." climbs one level just as ".."
// does.
bool double_dot(std::string_view s) {
    if (s.size() == 2) return s == "..";
    std::string l;
    for (char c : s) l += lower(c);
    return l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// The basic URL parser. With `has_override` it edits `url` as a setter does and
// returns false where the standard returns failure.
bool run(std::string_view raw, Url& url, State state, bool has_override) {
    std::string input;
    if (!has_override) {
        // Only a full parse strips spaces and control characters from the ends; a setter's value
        // keeps them.
        std::size_t b = 0, e = raw.size();
        while (b < e && static_cast<unsigned char>(raw[b]) <= 0x20) ++b;
        while (e > b && static_cast<unsigned char>(raw[e - 1]) <= 0x20) --e;
        raw = raw.substr(b, e - b);
    }
    // Tabs and line breaks are dropped wherever they stand, for setters too, before any state sees
    // the input.
    for (char c : raw)
        if (c != '\t' && c != '\n' && c != '\r') input += c;

    std::string buffer;
    // `at_sign` records that an '@' has ended some credentials, and `password_token` that their
    // first ':' has been passed. `inside_brackets` keeps the colons of an IPv6 address from
    // starting a port.
    bool at_sign = false, inside_brackets = false, password_token = false;
    auto at = [&](std::ptrdiff_t i) -> int {
        return i >= 0 && static_cast<std::size_t>(i) < input.size() ? static_cast<unsigned char>(input[i]) : kEof;
    };
    auto remaining_starts = [&](std::ptrdiff_t i, char c) { return at(i + 1) == c; };

    // One round handles one character. A state that does --p hands the same character to the next
    // state, and the end of the input gets a round of its own as kEof, in which the states finish
    // what they have gathered.
    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
            case State::SchemeStart:
                if (is_alpha(c)) {
                    buffer += lower(static_cast<char>(c));
                    state = State::Scheme;
                } else {
                    return false;  // no base URL: a URL without a scheme does not parse
                }
                break;
            case State::Scheme:
                if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
                    buffer += lower(static_cast<char>(c));
                } else if (c == ':') {
                    // A change that is not allowed returns true with `url` untouched: crossing
                    // between special and other schemes, turning a URL with credentials or a port
                    // into a file URL, or leaving "file" with an empty host. set_protocol notices
                    // this by comparing.
                    if (has_override) {
                        Url probe;
                        probe.scheme = buffer;
                        if (url.special() != probe.special()) return true;
                        if ((url.includes_credentials() || url.port) && buffer == "file") return true;
                        if (url.scheme == "file" && url.host && url.host->empty()) return true;
                    }
                    url.scheme = buffer;
                    if (has_override) {
                        // A port that is the default of the new scheme is dropped, as when http
                        // with port 443 turns into https.
                        if (url.port && url.port == default_port(url.scheme)) url.port.reset();
                        return true;
                    }
                    buffer.clear();
                    if (url.scheme == "file") {
                        state = State::File;
                    } else if (url.special()) {
                        state = State::SpecialAuthoritySlashes;
                    } else if (remaining_starts(p, '/')) {
                        state = State::PathOrAuthority;
                        ++p;
                    } else {
                        // Without a '/' after the colon the rest is one opaque string, not split
                        // into segments and with no host.
                        url.opaque_path = true;
                        state = State::OpaquePath;
                    }
                } else {
                    return false;
                }
                break;
            case State::SpecialAuthoritySlashes:
                state = State::SpecialAuthorityIgnoreSlashes;
                if (c == '/' && remaining_starts(p, '/'))
                    ++p;
                else
                    --p;
                break;
            case State::SpecialAuthorityIgnoreSlashes:
                if (c != '/' && c != '\\') {
                    state = State::Authority;
                    --p;
                }
                break;
            case State::PathOrAuthority:
                if (c == '/') {
                    state = State::Authority;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::Authority:
                if (c == '@') {
                    // Another '@' shows that the one before belonged to the credentials, so it is
                    // put back escaped: "a@b@h" gives the user name "a%40b" and the host "h".
                    if (at_sign) buffer = "%40" + buffer;
                    at_sign = true;
                    for (char b : buffer) {
                        // Only the first ':' divides name from password; later ones are escaped,
                        // so "u:p:q@h" has the password "p%3Aq".
                        if (b == ':' && !password_token) {
                            password_token = true;
                            continue;
                        }
                        encode_into(password_token ? url.password : url.username, static_cast<unsigned char>(b),
                                    EncodeSet::Userinfo);
                    }
                    buffer.clear();
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    if (at_sign && buffer.empty()) return false;
                    // What was gathered since the last '@' is the host, with its port if there is
                    // one. Going back by its length plus one makes the loop's ++p land on its
                    // first character, and the Host state reads it again.
                    p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                    buffer.clear();
                    state = State::Host;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Host:
                if (has_override && url.scheme == "file") {
                    --p;
                    state = State::FileHost;
                } else if (c == ':' && !inside_brackets) {
                    if (buffer.empty()) return false;
                    auto host = parse_host(buffer, !url.special());
                    if (!host) return false;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::Port;
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\')) {
                    --p;
                    // Special URLs must have a host; others may have an empty one. A setter may
                    // not empty the host while credentials or a port depend on it.
                    if (url.special() && buffer.empty()) return false;
                    if (has_override && buffer.empty() && (url.includes_credentials() || url.port)) return false;
                    auto host = parse_host(buffer, !url.special());
                    if (!host) return false;
                    url.host = std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                    if (has_override) return true;
                } else {
                    if (c == '[') inside_brackets = true;
                    if (c == ']') inside_brackets = false;
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Port:
                if (is_digit(c)) {
                    buffer += static_cast<char>(c);
                } else if (c == kEof || c == '/' || c == '?' || c == '#' || (url.special() && c == '\\') ||
                           has_override) {
                    // Under an override any other character merely ends the number, so setting
                    // "8080x" gives 8080, while a full parse refuses that port.
                    if (!buffer.empty()) {
                        std::size_t first = buffer.find_first_not_of('0');
                        // Leading zeros go first, so "00080" is 80 and all zeros are 0. At most
                        // five digits then reach stoul, which keeps it within range.
                        std::string_view digits = first == std::string::npos ? "0" : std::string_view(buffer).substr(first);
                        if (digits.size() > 5) return false;
                        const unsigned long port = std::stoul(std::string(digits));
                        if (port > 65535) return false;
                        if (default_port(url.scheme) == port)
                            url.port.reset();
                        else
                            url.port = static_cast<std::uint16_t>(port);
                        buffer.clear();
                        if (has_override) return true;
                    }
                    if (has_override) return false;
                    state = State::PathStart;
                    --p;
                } else {
                    return false;
                }
                break;
            case State::File:
                url.scheme = "file";
                url.host = "";
                if (c == '/' || c == '\\') {
                    state = State::FileSlash;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileSlash:
                if (c == '/' || c == '\\') {
                    state = State::FileHost;
                } else {
                    state = State::Path;
                    --p;
                }
                break;
            case State::FileHost:
                if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                    --p;
                    if (buffer.empty()) {
                        url.host = "";
                        if (has_override) return true;
                    } else {
                        auto host = parse_host(buffer, false);
                        if (!host) return false;
                        url.host = *host == "localhost" ? "" : std::move(*host);
                        if (has_override) return true;
                        buffer.clear();
                    }
                    state = State::PathStart;
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::PathStart:
                if (url.special()) {
                    state = State::Path;
                    if (c != '/' && c != '\\') --p;
                } else if (!has_override && c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (!has_override && c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    state = State::Path;
                    if (c != '/') --p;
                }
                break;
            case State::Path:
                if (c == kEof || c == '/' || (url.special() && c == '\\') || (!has_override && (c == '?' || c == '#'))) {
                    const bool slash = c == '/' || (url.special() && c == '\\');
                    // ".." removes the segment before it, and at the root it removes nothing. With
                    // no slash after it an empty segment is added to keep the final '/': "/a/b/.."
                    // gives "/a/".
                    if (double_dot(buffer)) {
                        if (!url.path.empty()) url.path.pop_back();
                        if (!slash) url.path.emplace_back();
                    } else if (single_dot(buffer) && !slash) {
                        url.path.emplace_back();
                    } else if (!single_dot(buffer)) {
                        url.path.push_back(buffer);
                    }
                    buffer.clear();
                    if (c == '?') {
                        url.query = "";
                        state = State::Query;
                    }
                    if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    encode_into(buffer, static_cast<unsigned char>(c), EncodeSet::Path);
                }
                break;
            case State::OpaquePath:
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                } else if (c != kEof) {
                    encode_into(url.opaque, static_cast<unsigned char>(c), EncodeSet::C0);
                }
                break;
            case State::Query:
                // The set depends on the scheme: "a'b" is stored as "a%27b" for http, but
                // unchanged for a scheme that is not special. Under an override '#' does not end
                // the query.
                if ((!has_override && c == '#') || c == kEof) {
                    *url.query += encode(buffer, url.special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
                    buffer.clear();
                    if (c == '#') {
                        url.fragment = "";
                        state = State::Fragment;
                    }
                } else {
                    buffer += static_cast<char>(c);
                }
                break;
            case State::Fragment:
                if (c != kEof) encode_into(*url.fragment, static_cast<unsigned char>(c), EncodeSet::Fragment);
                break;
        }
        // The loop ends once a state has left the pointer at the end of the input.
        if (p >= static_cast<std::ptrdiff_t>(input.size())) break;
    }
    return true;
}

// Credentials and a port are written next to a host, so without a non-empty one, or for file URLs,
// the setters refuse them.
bool cannot_have_credentials_or_port(const Url& url) {
    return !url.host || url.host->empty() || url.scheme == "file";
}

}  // namespace

// Also serves as the list of schemes with a real origin; "file" is special but has no port here.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool Url::special() const {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
           scheme == "file";
}

// Each segment brings its own '/', so one empty segment prints as "/" and a path without segments
// as nothing.
std::string Url::pathname() const {
    if (opaque_path) return opaque;
    std::string out;
    for (const auto& segment : path) out += "/" + segment;
    return out;
}

std::string Url::serialize() const {
    std::string out = scheme + ":";
    if (host) {
        out += "//";
        if (includes_credentials()) {
            out += username;
            if (!password.empty()) out += ":" + password;
            out += "@";
        }
        out += *host;
        if (port) out += ":" + std::to_string(*port);
    } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
        // Without a host, a path starting with an empty segment would print as "//x" and be read
        // back as a host. The "/." in front prevents that: "s:/.//x" parses to the same path
        // again.
        out += "/.";
    }
    out += pathname();
    if (query) out += "?" + *query;
    if (fragment) out += "#" + *fragment;
    return out;
}

std::string Url::origin() const {
    // Schemes without a default port, "file" among them, have the opaque origin "null".
    if (!default_port(scheme) || !host) return "null";
    std::string out = scheme + "://" + *host;
    // A stored port differs from the default after parsing, so equal origins print alike.
    if (port) out += ":" + std::to_string(*port);
    return out;
}

std::optional<Url> parse(std::string_view input) {
    Url url;
    if (!run(input, url, State::SchemeStart, false)) return std::nullopt;
    return url;
}

bool set_protocol(Url& url, std::string_view value) {
    Url edited = url;
    std::string text(value);
    text += ':';
    // run also returns true for a change it ignored, and only the comparison shows that. Setting
    // the scheme the URL already has therefore gives false as well.
    if (!run(text, edited, State::SchemeStart, true) || edited == url) return false;
    url = std::move(edited);
    return true;
}

bool set_username(Url& url, std::string_view value) {
    if (cannot_have_credentials_or_port(url)) return false;
    // No parser is needed, as escaping makes any text fit: a ':' in the name becomes "%3A" and
    // cannot start the password.
    url.username = encode(value, EncodeSet::Userinfo);
    return true;
}

bool set_password(Url& url, std::string_view value) {
    if (cannot_have_credentials_or_port(url)) return false;
    url.password = encode(value, EncodeSet::Userinfo);
    return true;
}

bool set_host(Url& url, std::string_view value) {
    // A URL with an opaque path has no place for a host.
    if (url.opaque_path) return false;
    Url edited = url;
    // The value is read up to the first '/', '?' or '#', and the rest is ignored. A host followed
    // by ':' and digits sets the port too: "h:81" changes both.
    if (!run(value, edited, State::Host, true)) return false;
    url = std::move(edited);
    return true;
}

bool set_port(Url& url, std::string_view value) {
    if (cannot_have_credentials_or_port(url)) return false;
    // The Port state reports failure when it finds no digits, so removing the port has to be
    // handled before it.
    if (value.empty()) {
        url.port.reset();
        return true;
    }
    Url edited = url;
    if (!run(value, edited, State::Port, true)) return false;
    url = std::move(edited);
    return true;
}

std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A '%' without two hex digits behind it is kept as it stands, so "%4" and "%zz" come
        // through unchanged. The result may hold any byte, zero included, and need not be valid
        // UTF-8.
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace qarv::url
