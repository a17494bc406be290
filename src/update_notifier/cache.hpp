// What the update notifier remembers between runs: table `update_cache` of
// cache.toml (the newest release found and when, its install source, the
// declined release, the last "What's new" version), adopting the older
// `update_cache.json` and `whats_new.seen_version` when the table is empty.
//
//   FileSystemUpdateCacheRepository repo;
//   std::optional<UpdateCache> record = repo.get();          // never fails
//   repo.modify([](std::optional<UpdateCache> r) { ...; return r; });   // one locked read-modify-write
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <tl/expected.hpp>
#include <toml++/toml.h>

#include "common/error.hpp"
#include "server/json.hpp"
#include "utils/cache_store.hpp"

namespace qarv::update_notifier::cache {

struct UpdateCache {
    std::string latest_version;
    std::int64_t stored_at_timestamp = 0;
    std::optional<std::string> seen_whats_new_version;
    std::optional<std::string> dismissed_version;
    std::optional<std::string> source;
    std::optional<std::int64_t> source_stored_at;

    // `source` describes `latest_version` only when stored at the same time.
    bool attributed() const { return source && source_stored_at && *source_stored_at == stored_at_timestamp; }
    bool operator==(const UpdateCache&) const = default;
};

using Change = std::function<std::optional<UpdateCache>(std::optional<UpdateCache>)>;

class UpdateCacheRepository {
public:
    virtual ~UpdateCacheRepository() = default;
    virtual std::optional<UpdateCache> get() = 0;
    virtual tl::expected<void, Error> modify(Change change) = 0;
};

// The store over cache.toml in the program home (and update_cache.json beside it).
class FileSystemUpdateCacheRepository final : public UpdateCacheRepository {
public:
    std::optional<UpdateCache> get() override;
    tl::expected<void, Error> modify(Change change) override;
};

// Readers, each usable alone.
std::optional<UpdateCache> parse_table(const toml::table& table);
std::optional<UpdateCache> parse_json(const server::json::Json& value);
// The keys of the older JSON object that are copied into the table.
std::vector<std::pair<std::string, utils::cache_store::SectionValue>> legacy_entries(const server::json::Json& value);
std::optional<server::json::Json> read_legacy_json();
// Takes `whats_new.seen_version` of `doc` when the record has no seen version.
void adopt_legacy_seen_from_doc(UpdateCache& record, const toml::table& doc);

// The entries a record is written as, in their fixed order.
std::vector<std::pair<std::string, utils::cache_store::SectionValue>> record_entries(const UpdateCache& record);

}  // namespace qarv::update_notifier::cache
