/*
 * Turns the JSON of two connector web tools into header texts and into the output shape of a plain
 * web search or page fetch. Both conversions look up the structured result first, and both pass
 * search results through the same ranking step. Header building prefers the structured result of a
 * successful call and falls back to the call's input, so a running or failed call can still be
 * labelled. Looked-up strings and ranked sources point into the caller's JSON, which must outlive
 * them; the header texts and converted JSON own their data.
 */
#include "server/connector_web.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/utf8.hpp"
#include "common/clean.hpp"
#include "common/text.hpp"

namespace qarv::server::connector_web {

namespace {

// The result points into the JSON, so it holds only while that object lives unchanged. A null
// pointer, a non-object, a missing member and a non-string member all give null, which spares
// callers those checks.
const std::string* text_member(const Json* object, std::string_view key) {
    if (!object || !object->is_object()) return nullptr;
    const Json* m = json::member(*object, key);
    return m && m->is_string() ? &m->get_ref<const std::string&>() : nullptr;
}

// "structured_content" when it is an object.
const Json* structured(const Json* output) {
    if (!output || !output->is_object()) return nullptr;
    const Json* s = json::member(*output, "structured_content");
    return s && s->is_object() ? s : nullptr;
}

// An empty query counts as absent: the search header then gives nothing, and the converted output
// leaves out its "query" member.
const std::string* query_of(const Json* input) {
    const std::string* q = text_member(input, "query");
    return q && !q->empty() ? q : nullptr;
}

// Covers control characters, the soft hyphen, zero-width characters, the byte order mark, and the
// marks that change text direction, which could make a header read in another order than it is
// stored.
bool invisible(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) ||
           c == 0xFEFF;
}

// Counts the bytes that are not UTF-8 continuation bytes, so "né", three bytes long, gives 2.
std::size_t scalar_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) n += !utf8::is_continuation(c);
    return n;
}

// The first `count` characters of a text.
std::string_view first_chars(std::string_view text, std::size_t count) {
    std::size_t i = 0;
    while (i < text.size() && count > 0) {
        // Steps over one lead byte and then its continuation bytes, so the cut falls between
        // characters and not inside one.
        ++i;
        while (i < text.size() && utf8::is_continuation(static_cast<unsigned char>(text[i]))) ++i;
        --count;
    }
    return text.substr(0, i);
}

std::string host_or_prefix(std::string_view url) {
    const std::size_t sep = url.find("://");
    if (sep != std::string_view::npos) {
        std::string_view rest = url.substr(sep + 3);
        std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
        if (!host.empty()) return std::string(host);
    }
    return std::string(first_chars(url, 50));
}

}  // namespace

std::string quoted(std::string_view text) {
    const std::string single = text::single_line(clean::clean_output(text));
    std::string kept;
    kept.reserve(single.size());
    for (std::size_t i = 0; i < single.size();) {
        const utf8::Decoded d = utf8::decode(single, i);
        // Copies the original bytes of each kept character, so nothing is encoded again.
        if (!invisible(d.cp)) kept.append(single, i, d.len);
        i += d.len;
    }
    const bool has_single = kept.find('\'') != std::string::npos;
    const bool has_double = kept.find('"') != std::string::npos;
    // Double quotes are used only when the text has a single quote and no double one: it's becomes
    // "it's". Text holding both kinds gets single quotes, with nothing escaped.
    const char quote = has_single && !has_double ? '"' : '\'';
    return quote + kept + quote;
}

// One entry without a string "url" rejects the whole result, while an empty object gives an empty
// list, which the header shows as 0 sources. The returned views borrow from `object`.
std::optional<std::vector<Source>> search_sources(const Json& object) {
    struct Ranked {
        std::uint64_t rank;
        std::size_t position;
        Source source;
    };
    std::vector<Ranked> ranked;
    std::size_t position = 0;
    for (const auto& [name, value] : object.items()) {
        const std::string* url = text_member(&value, "url");
        if (!url) return std::nullopt;
        const std::string* title = text_member(&value, "title");
        // A missing, negative, fractional or non-numeric rank keeps this maximum and so sorts
        // last. Entries with ranks 2, none and 1 come out as third, first, second.
        std::uint64_t rank = std::numeric_limits<std::uint64_t>::max();
        if (const Json* r = json::member(value, "rank")) {
            if (r->is_number_unsigned()) {
                rank = r->get<std::uint64_t>();
            } else if (r->is_number_integer() && r->get<std::int64_t>() >= 0) {
                rank = static_cast<std::uint64_t>(r->get<std::int64_t>());
            }
        }
        ranked.push_back(Ranked{rank, position++, Source{title ? std::string_view(*title) : std::string_view(), *url}});
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
        return a.rank != b.rank ? a.rank < b.rank : a.position < b.position;
    });
    std::vector<Source> out;
    out.reserve(ranked.size());
    for (const auto& r : ranked) out.push_back(r.source);
    return out;
}

std::optional<HeaderTexts> header(const std::optional<std::string>& tool_name, const Json* input, const Json* output,
                                  bool succeeded, bool finished) {
    if (!tool_name) return std::nullopt;
    const bool open_url = *tool_name == kOpenUrlTool;
    const bool web_search = *tool_name == kWebSearchTool;
    if (!open_url && !web_search) return std::nullopt;

    if (const Json* s = succeeded ? structured(output) : nullptr) {
        if (open_url) {
            if (const std::string* url = text_member(s, "url")) {
                const Json* can_open = json::member(*s, "can_open");
                if (can_open && can_open->is_boolean() && !can_open->get<bool>()) {
                    return HeaderTexts{"Fetched", *url, "(unreadable)"};
                }
                const std::string* content = text_member(s, "content");
                const std::size_t chars = content ? scalar_count(*content) : 0;
                return HeaderTexts{"Fetched", *url + " (" + text::thousands(chars) + " chars)", ""};
            }
        } else if (const std::string* query = query_of(input)) {
            // When the sources can't be read, control drops out of this block to the wording built
            // from the input below.
            if (auto sources = search_sources(*s)) {
                const std::size_t n = sources->size();
                return HeaderTexts{"Searched", connector_web::quoted(*query) + " (" + std::to_string(n) + " source" + (n == 1 ? "" : "s") + ")",
                                   ""};
            }
        }
    }

    // Here only the input is known. `finished` changes just the verb, so a failed fetch reads
    // "Fetched" with the host.
    if (open_url) {
        if (const std::string* url = text_member(input, "url")) {
            return HeaderTexts{finished ? "Fetched" : "Fetching", host_or_prefix(*url), ""};
        }
    } else if (const std::string* query = query_of(input)) {
        return HeaderTexts{finished ? "Searched" : "Searching", "the web: " + connector_web::quoted(*query), ""};
    }
    return std::nullopt;
}

// Gives nothing for other tools or an unexpected shape, which tells the caller to format the raw
// output instead. A page needs its "url", but missing content becomes an empty string.
std::optional<Json> output(const std::optional<std::string>& tool_name, const Json* input, const Json& out) {
    if (!tool_name) return std::nullopt;
    const Json* s = structured(&out);
    if (!s) return std::nullopt;
    if (*tool_name == kOpenUrlTool) {
        const std::string* url = text_member(s, "url");
        if (!url) return std::nullopt;
        const std::string* content = text_member(s, "content");
        Json converted = Json::object();
        converted["url"] = *url;
        converted["content"] = content ? *content : std::string();
        return converted;
    }
    if (*tool_name == kWebSearchTool) {
        auto sources = search_sources(*s);
        if (!sources) return std::nullopt;
        Json list = Json::array();
        for (const auto& src : *sources) {
            Json one = Json::object();
            one["title"] = std::string(src.title);
            one["url"] = std::string(src.url);
            list.push_back(std::move(one));
        }
        Json converted = Json::object();
        converted["sources"] = std::move(list);
        if (const std::string* query = query_of(input)) converted["query"] = *query;
        return converted;
    }
    return std::nullopt;
}

}  // namespace qarv::server::connector_web
