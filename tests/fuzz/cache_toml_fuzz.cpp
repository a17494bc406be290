// Arbitrary UTF-8 text as `cache.toml`. A document that parses is edited the
// way its owners edit it, and every edit writes a text that parses (an edit
// that does not throws, a finding): writing a header table's string, integer
// or string-list value back as itself leaves every value as it was; a new key
// in each header table, and a new table, read back with the value given and
// leave every other value as it was.
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/text.hpp"
#include "support.hpp"
#include "utils/cache_store.hpp"

namespace {

using qarv::fuzz::require;
namespace cache_store = qarv::utils::cache_store;

// Every value in a fixed form, so that tables holding NaN still compare.
std::string cache_toml_fuzz_values(const toml::table& table) {
    std::ostringstream out;
    out << toml::toml_formatter(table);
    return out.str();
}

struct CacheTomlFuzzValue {
    std::string table;
    std::string key;
    std::optional<cache_store::SectionValue> scalar;
    std::vector<std::string> list;  // when not a scalar
};

// The string, integer and all-string array values of the header tables, a few at most.
std::vector<CacheTomlFuzzValue> cache_toml_fuzz_collect(cache_store::Document& doc) {
    std::vector<CacheTomlFuzzValue> out;
    std::vector<std::string> names;
    for (const auto& [name, node] : doc.table()) {
        if (node.is_table() && !node.as_table()->is_inline()) names.emplace_back(name.str());
    }
    for (const std::string& name : names) {
        if (!cache_store::section_mut(doc, name)) continue;
        for (const auto& [key, node] : *doc.table().get(name)->as_table()) {
            if (out.size() == 16) return out;
            CacheTomlFuzzValue v{name, std::string(key.str()), std::nullopt, {}};
            if (auto s = node.value_exact<std::string>()) {
                v.scalar = *s;
            } else if (auto i = node.value_exact<std::int64_t>()) {
                v.scalar = *i;
            } else if (const toml::array* items = node.as_array()) {
                bool strings = true;
                for (const auto& item : *items) {
                    if (auto s = item.value_exact<std::string>()) {
                        v.list.push_back(*s);
                    } else {
                        strings = false;
                    }
                }
                if (!strings) continue;
            } else {
                continue;
            }
            out.push_back(std::move(v));
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = qarv::fuzz::text_of(data, size);
    if (!qarv::text::is_valid_utf8(text)) return 0;
    auto doc = cache_store::Document::parse(std::string(text));
    if (!doc) return 0;
    const toml::table original = doc->table();
    const std::string values = cache_toml_fuzz_values(original);
    const auto found = cache_toml_fuzz_collect(*doc);
    // section_mut of a header table changes nothing.
    require(doc->text() == text);
    for (const auto& v : found) {
        auto section = cache_store::section_mut(*doc, v.table);
        require(section.has_value());
        if (v.scalar) {
            section->set(v.key, *v.scalar);
        } else {
            section->set_string_list(v.key, v.list);
        }
        require(cache_toml_fuzz_values(doc->table()) == values);
    }
    // A new key in each header table found, then a table of its own.
    toml::table expected = original;
    const std::string key = "qarv fuzz \"key\"";
    const std::string value = "v\t\"\\\n\x7f\xc3\xa9";
    for (const auto& [name, node] : original) {
        if (!node.is_table() || node.as_table()->is_inline()) continue;
        auto section = cache_store::section_mut(*doc, name.str());
        if (!section) continue;
        section->set(key, value);
        expected.get(name)->as_table()->insert_or_assign(key, value);
        require(cache_toml_fuzz_values(doc->table()) == cache_toml_fuzz_values(expected));
    }
    if (!expected.contains("qarv-fuzz-new")) {
        cache_store::insert_section(*doc, "qarv-fuzz-new", {{"s", value}, {"n", std::int64_t{-42}}});
        toml::table added;
        added.insert("s", value);
        added.insert("n", std::int64_t{-42});
        expected.insert("qarv-fuzz-new", std::move(added));
        require(cache_toml_fuzz_values(doc->table()) == cache_toml_fuzz_values(expected));
    }
    return 0;
}
