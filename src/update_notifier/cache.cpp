/*
 * Reads and writes the update record in the cache file's table, with a fallback to the older JSON
 * file. get and modify share find_record and differ in the two callbacks they give it: get goes
 * through the section store for each step, while modify works on one document loaded under the
 * file lock and stores it at most once, at the end. Values are read by exact type, so a key of the
 * wrong type counts as absent, and a record exists only when both its latest version and its
 * timestamp are readable.
 */
#include "update_notifier/cache.hpp"

#include <fstream>
#include <limits>
#include <sstream>

#include "utils/paths.hpp"

namespace qarv::update_notifier::cache {

using server::json::Json;
using utils::cache_store::SectionValue;

namespace {

constexpr std::string_view kTable = "update_cache";

std::optional<std::string> toml_string(const toml::table& t, std::string_view key) {
    return t[key].value_exact<std::string>();
}
std::optional<std::int64_t> toml_int(const toml::table& t, std::string_view key) {
    return t[key].value_exact<std::int64_t>();
}

std::optional<std::string> json_string(const Json& v, std::string_view key) {
    const Json* m = server::json::member(v, key);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}
// An integer written without fraction or exponent, in the signed 64-bit range.
std::optional<std::int64_t> json_int(const Json& v, std::string_view key) {
    const Json* m = server::json::member(v, key);
    if (!m) return std::nullopt;
    // The unsigned test has to come first, because is_number_integer is also true for unsigned
    // values and reading a large one as signed would change it. 9223372036854775807 passes; one
    // more gives nothing.
    if (m->is_number_unsigned()) {
        const auto u = m->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (m->is_number_integer()) return m->get<std::int64_t>();
    return std::nullopt;  // 1.0 and 1e3 are no integer
}

// An inline table, written as name = {...}, gives null just as a missing key does, so callers
// cannot tell the two apart by this result alone.
const toml::table* header_table(const toml::table& doc, std::string_view name) {
    const toml::table* t = doc[name].as_table();
    return t && !t->is_inline() ? t : nullptr;
}

// The record as both operations find it: from the table when it holds a key,
// else from update_cache.json, whose older keys `migrate` copies into the cache
// file; then the seen version adopted from `whats_new` when the record has none.
std::optional<UpdateCache> find_record(const toml::table* table, const std::function<void(const Json&)>& migrate,
                                       const std::function<std::optional<std::string>()>& legacy_seen) {
    std::optional<UpdateCache> record;
    // A table with even one key shuts out the JSON file, also when parse_table then finds it
    // incomplete; the result is no record, not the older one.
    if (table && !table->empty()) {
        record = parse_table(*table);
    } else {
        auto legacy = read_legacy_json();
        if (!legacy || !legacy->is_object()) return std::nullopt;
        // Copying comes before parsing, so readable keys are carried over even when they do not
        // add up to a full record.
        migrate(*legacy);
        record = parse_json(*legacy);
    }
    // Adoption fills the returned record only; the value reaches the cache table when modify later
    // writes that record back.
    if (record && !record->seen_whats_new_version) record->seen_whats_new_version = legacy_seen();
    return record;
}

}  // namespace

std::optional<UpdateCache> parse_table(const toml::table& table) {
    auto latest = toml_string(table, "latest_version");
    auto stored = toml_int(table, "stored_at_timestamp");
    if (!latest || !stored) return std::nullopt;
    return UpdateCache{*latest,
                       *stored,
                       toml_string(table, "seen_whats_new_version"),
                       toml_string(table, "dismissed_version"),
                       toml_string(table, "source"),
                       toml_int(table, "source_stored_at")};
}

std::optional<UpdateCache> parse_json(const Json& value) {
    if (!value.is_object()) return std::nullopt;
    auto latest = json_string(value, "latest_version");
    auto stored = json_int(value, "stored_at_timestamp");
    if (!latest || !stored) return std::nullopt;
    return UpdateCache{*latest,
                       *stored,
                       json_string(value, "seen_whats_new_version"),
                       json_string(value, "dismissed_version"),
                       json_string(value, "source"),
                       json_int(value, "source_stored_at")};
}

// Each key is taken on its own, with no demand for a complete record. The source and its timestamp
// are left out, so a freshly migrated table carries no attribution.
std::vector<std::pair<std::string, SectionValue>> legacy_entries(const Json& value) {
    std::vector<std::pair<std::string, SectionValue>> out;
    if (auto v = json_string(value, "latest_version")) out.emplace_back("latest_version", *v);
    if (auto v = json_int(value, "stored_at_timestamp")) out.emplace_back("stored_at_timestamp", *v);
    if (auto v = json_string(value, "seen_whats_new_version")) out.emplace_back("seen_whats_new_version", *v);
    if (auto v = json_string(value, "dismissed_version")) out.emplace_back("dismissed_version", *v);
    return out;
}

std::optional<Json> read_legacy_json() {
    auto home = utils::paths::qarv_home();
    if (!home) return std::nullopt;
    std::ifstream in(*home / "update_cache.json", std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // bad reports a failed read, whereas an empty file gets past this test and is turned away by
    // the parser.
    if (in.bad()) return std::nullopt;
    auto value = server::json::parse(text.str());
    if (!value) return std::nullopt;
    return std::move(*value);
}

void adopt_legacy_seen_from_doc(UpdateCache& record, const toml::table& doc) {
    if (record.seen_whats_new_version) return;
    if (const toml::table* whats_new = header_table(doc, "whats_new"))
        record.seen_whats_new_version = toml_string(*whats_new, "seen_version");
}

std::vector<std::pair<std::string, SectionValue>> record_entries(const UpdateCache& r) {
    std::vector<std::pair<std::string, SectionValue>> out;
    out.emplace_back("latest_version", r.latest_version);
    out.emplace_back("stored_at_timestamp", r.stored_at_timestamp);
    if (r.seen_whats_new_version) out.emplace_back("seen_whats_new_version", *r.seen_whats_new_version);
    if (r.dismissed_version) out.emplace_back("dismissed_version", *r.dismissed_version);
    if (r.source) out.emplace_back("source", *r.source);
    // A source timestamp without a source would describe nothing, so it is written only beside
    // one.
    if (r.source && r.source_stored_at) out.emplace_back("source_stored_at", *r.source_stored_at);
    return out;
}

std::optional<UpdateCache> FileSystemUpdateCacheRepository::get() {
    const auto table = utils::cache_store::read_section(kTable);
    return find_record(
        table ? &*table : nullptr,
        // A failed copy is ignored: the record is still read from the file.
        [](const Json& legacy) { (void)utils::cache_store::write_section(kTable, legacy_entries(legacy)); },
        [] { return utils::cache_store::read_string("whats_new", "seen_version"); });
}

tl::expected<void, Error> FileSystemUpdateCacheRepository::modify(Change change) {
    // The lock is held until return, so the read, the change and the store form one step for
    // others that take the same lock. The change callback runs inside it.
    std::lock_guard lock(utils::cache_store::file_lock());
    auto doc = utils::cache_store::read_for_write();
    if (!doc) return tl::unexpected(doc.error());
    bool changed = false;
    const toml::table* table = header_table(doc->table(), kTable);
    const auto current = find_record(
        table,
        [&](const Json& legacy) {
            utils::cache_store::insert_section(*doc, kTable, legacy_entries(legacy));
            changed = true;
        },
        [&]() -> std::optional<std::string> {
            const toml::table* whats_new = header_table(doc->table(), "whats_new");
            return whats_new ? toml_string(*whats_new, "seen_version") : std::nullopt;
        });
    // The callback receives an empty value when there is no record and may create one. An empty
    // answer means nothing new to write, yet a migration made above is still stored.
    if (auto next = change(current)) {
        // An `update_cache` that is not a header-form table is left alone.
        if (!doc->table().contains(kTable) || header_table(doc->table(), kTable)) {
            // The condition looks the table up again because the migration may have just created
            // it, which the earlier pointer would not show.
            utils::cache_store::insert_section(*doc, kTable, record_entries(*next));
            changed = true;
        }
    }
    // With nothing changed the file is not written and the call succeeds.
    if (changed) return utils::cache_store::store(*doc);
    return {};
}

}  // namespace qarv::update_notifier::cache
