#include "server/compact_entry.hpp"

#include <utility>

#include "server/compact_sax.hpp"
#include "server/tree_sax.hpp"

namespace qarv::server::compact_entry {

std::optional<Json> parse_text(std::string_view text) {
    // The builder json::parse uses, with its depth limit; a key named twice is
    // left to json::parse as well.
    json::TreeSax sax;
    const auto done = compact_sax::parse(text, sax);
    if (!done || !*done || sax.builder.repeated_key()) return std::nullopt;
    return sax.builder.take();
}

Json make(std::string_view text) {
    Json::binary_t::container_type bytes(text.begin(), text.end());
    return Json::binary(std::move(bytes), kSubtype);
}

std::optional<std::string_view> text_of(const Json& item) {
    if (!item.is_binary()) return std::nullopt;
    const auto& bytes = item.get_ref<const Json::binary_t&>();
    if (!bytes.has_subtype() || bytes.subtype() != kSubtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Json tree_of(const Json& item) {
    auto text = text_of(item);
    if (!text) return item;
    // The text is write_compact's output of a value the reader built within its
    // depth limit, so it parses.
    if (auto fast = parse_text(*text)) return std::move(*fast);
    auto parsed = json::parse(*text);
    return parsed ? std::move(*parsed) : Json();
}

}  // namespace qarv::server::compact_entry
