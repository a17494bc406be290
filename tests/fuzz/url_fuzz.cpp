// Arbitrary text as a URL, its later lines as values for the setters (the
// first letter of each line picks the setter). A URL that parses serialises
// to a text that parses to the same URL and serialises the same; so does
// every URL a setter leaves, and a setter that says it refused leaves the URL
// as it was.
#include <cstdint>
#include <string>
#include <string_view>

#include "common/url.hpp"
#include "support.hpp"

namespace {

using qarv::fuzz::require;
namespace url = qarv::url;

void url_fuzz_round_trip(const url::Url& u) {
    const std::string text = u.serialize();
    const auto again = url::parse(text);
    require(again && *again == u && again->serialize() == text);
    (void)u.origin();
    (void)u.pathname();
}

// "s" scheme, "u" username, "w" password, "h" host, "p" port; any other
// letter one of them by its code.
bool url_fuzz_set(url::Url& u, char which, std::string_view value) {
    static constexpr std::string_view kLetters = "suwhp";
    const auto known = kLetters.find(which);
    switch (known != std::string_view::npos ? known : static_cast<unsigned char>(which) % kLetters.size()) {
        case 0: return url::set_protocol(u, value);
        case 1: return url::set_username(u, value);
        case 2: return url::set_password(u, value);
        case 3: return url::set_host(u, value);
        default: return url::set_port(u, value);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qarv::fuzz::text_of(data, size);
    (void)url::percent_decode(text);
    const auto lines = qarv::fuzz::parts_of(text, '\n', 6);
    auto u = url::parse(lines[0]);
    if (!u) return 0;
    url_fuzz_round_trip(*u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        const url::Url before = *u;
        if (!url_fuzz_set(*u, lines[i][0], lines[i].substr(1))) require(*u == before);
        url_fuzz_round_trip(*u);
    }
    return 0;
}
