/*
 * Runs the file-backed update cache, and the update operations built on it, against real files in
 * a temporary home directory. Reading takes the record from the table in cache.toml, or falls back
 * to the older update_cache.json and copies what it can into the table. Writes go through the
 * repository's modify, which hands the current record to a change and stores the result. The home
 * has to exist before the repository is used, since the repository is given no path. Many checks
 * compare the file's exact text, because users' own keys and comments must survive.
 */
#include "update_notifier/cache.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "support/temp_home.hpp"
#include "update_notifier/update.hpp"

namespace {

using namespace qarv::update_notifier;
using cache::FileSystemUpdateCacheRepository;
using cache::UpdateCache;

// Sets the two fields without which `get` gives no record. The optional ones stay empty until a
// test sets them.
UpdateCache record(std::string latest, std::int64_t at) {
    UpdateCache r;
    r.latest_version = std::move(latest);
    r.stored_at_timestamp = at;
    return r;
}

// Each row: the files before, what `get` answers, and cache.toml afterwards
// (nullopt: the file does not exist).
TEST(UpdateCache, GetReadsTheTableOrAdoptsTheOlderFiles) {
    // Edits a copy of a record and returns it, so that a table row can state its expected record
    // in one expression.
    const auto with = [](UpdateCache r, auto edit) {
        edit(r);
        return r;
    };
    // Several rows expect no record and still a written file: the JSON keys that fit are copied
    // even when the timestamp is unusable. 1.0 is refused for not being an integer, and
    // 9223372036854775808 is one above the largest signed 64-bit value. In the row with a source,
    // the answer includes the source and its time, but the copied table leaves them out.
    const struct {
        const char* name;
        std::optional<std::string> toml;
        std::optional<std::string> json;
        std::optional<UpdateCache> want;
        std::optional<std::string> toml_after;
    } cases[] = {
        {"nothing", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"table", "[update_cache]\nlatest_version = \"2.0\"\nstored_at_timestamp = 5\nsource = \"uv\"\n",
         R"({"latest_version":"9.9","stored_at_timestamp":1})",
         with(record("2.0", 5), [](auto& r) { r.source = "uv"; }), std::nullopt},
        {"empty table: the JSON file is used and copied", "[update_cache]\n",
         R"({"latest_version":"2.1","stored_at_timestamp":7,"dismissed_version":"2.0","source":"brew","source_stored_at":7})",
         with(record("2.1", 7), [](auto& r) { r.dismissed_version = "2.0", r.source = "brew", r.source_stored_at = 7; }),
         "[update_cache]\nlatest_version = \"2.1\"\nstored_at_timestamp = 7\ndismissed_version = \"2.0\"\n"},
        {"empty JSON object: an empty table is written", std::nullopt, "{}", std::nullopt, "[update_cache]\n"},
        {"table with only latest_version: no record, JSON not read", "[update_cache]\nlatest_version = \"2\"\n",
         R"({"latest_version":"3","stored_at_timestamp":1})", std::nullopt, std::nullopt},
        {"timestamp as a string", "[update_cache]\nlatest_version = \"2\"\nstored_at_timestamp = \"5\"\n",
         std::nullopt, std::nullopt, std::nullopt},
        {"timestamp 1.5 in the table", "[update_cache]\nlatest_version = \"2\"\nstored_at_timestamp = 1.5\n",
         std::nullopt, std::nullopt, std::nullopt},
        {"timestamp 1.0 in the JSON file", std::nullopt, R"({"latest_version":"2","stored_at_timestamp":1.0})",
         std::nullopt, "[update_cache]\nlatest_version = \"2\"\n"},
        {"timestamp above the signed range", std::nullopt,
         R"({"latest_version":"2","stored_at_timestamp":9223372036854775808})", std::nullopt,
         "[update_cache]\nlatest_version = \"2\"\n"},
        {"seen version adopted from whats_new",
         "[whats_new]\nseen_version = \"1.9\"\n\n[update_cache]\nlatest_version = \"2\"\nstored_at_timestamp = 3\n",
         std::nullopt, with(record("2", 3), [](auto& r) { r.seen_whats_new_version = "1.9"; }), std::nullopt},
        {"a malformed cache.toml: the JSON record, its copy fails", "[update_cache\n",
         R"({"latest_version":"2","stored_at_timestamp":3})", record("2", 3), "[update_cache\n"},
    };
    for (const auto& c : cases) {
        // A new home for each row, so files written or migrated by one row can't be read by the
        // next.
        qarv::test::TempHome home;
        if (c.toml) home.write("cache.toml", *c.toml);
        if (c.json) home.write("update_cache.json", *c.json);
        FileSystemUpdateCacheRepository repo;
        EXPECT_EQ(repo.get(), c.want) << c.name;
        const bool exists = std::filesystem::exists(home.file("cache.toml"));
        // Three outcomes: the file has the given text, there was no file and none was created, or
        // the file that was there is unchanged. An empty toml_after therefore means "untouched"
        // when the row starts with a cache.toml.
        if (c.toml_after) {
            EXPECT_TRUE(exists) << c.name;
            // The failed check above doesn't stop the test, so this avoids reading a file that
            // isn't there.
            if (exists) {
                EXPECT_EQ(home.read("cache.toml"), *c.toml_after) << c.name;
            }
        } else if (!c.toml) {
            EXPECT_FALSE(exists) << c.name;
        } else {
            EXPECT_EQ(home.read("cache.toml"), *c.toml) << c.name;
        }
        if (c.json) {
            EXPECT_EQ(home.read("update_cache.json"), *c.json) << c.name;  // never changed
        }
    }
}

TEST(UpdateCache, WritesKeepOtherKeysAndTables) {
    qarv::test::TempHome home;
    FileSystemUpdateCacheRepository repo;
    // The first write creates the file. The source gets the same time as the record, 100, which is
    // what ties the two together.
    update::write_update_cache(repo, "2.27.0", 100, gateway::UpdateSource::Uv);
    EXPECT_EQ(home.read("cache.toml"),
              "[update_cache]\nlatest_version = \"2.27.0\"\nstored_at_timestamp = 100\nsource = \"uv\"\nsource_stored_at = 100\n");

    // A file edited by hand, with comments, a foreign table, an unknown key and single quotes. A
    // writer that parsed and printed the whole file anew could lose these details.
    const std::string by_hand = "# mine\n[other]\nx = 1 # kept\n\n[update_cache]\nlatest_version = \"2.27.0\"\n"
                                "stored_at_timestamp = 100\nhand = 'kept'\nsource = \"uv\"\nsource_stored_at = 100\n";
    home.write("cache.toml", by_hand);
    // The dismissal comes before a newer version is stored: 2.27.0 must still be recorded as
    // dismissed once 2.28.0 is the latest.
    update::mark_update_as_dismissed(repo, "2.27.0");
    update::write_update_cache(repo, "2.28.0", 200, gateway::UpdateSource::PyPI);
    const std::string after = home.read("cache.toml");
    // Everything before the table must match byte for byte, including the spacing and the comment
    // after the value.
    EXPECT_EQ(after.substr(0, after.find("[update_cache]")), "# mine\n[other]\nx = 1 # kept\n\n");
    EXPECT_NE(after.find("hand = 'kept'\n"), std::string::npos);
    auto r = repo.get();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->latest_version, "2.28.0");
    EXPECT_EQ(r->dismissed_version, "2.27.0");
    EXPECT_EQ(r->source, "pypi");
    // True because the second write stored the new source together with its own time, 200.
    EXPECT_TRUE(r->attributed());
}

TEST(UpdateCache, WriteOperationsEdgeCases) {
    {  // dismissing with no record writes nothing
        qarv::test::TempHome home;
        FileSystemUpdateCacheRepository repo;
        update::mark_update_as_dismissed(repo, "2.0");
        EXPECT_FALSE(std::filesystem::exists(home.file("cache.toml")));
    }
    {  // a change that stores nothing still writes the migrated keys
        qarv::test::TempHome home;
        home.write("update_cache.json", R"({"latest_version":"2","stored_at_timestamp":3})");
        FileSystemUpdateCacheRepository repo;
        // The change returns no record, yet modify itself reports success: its result tells
        // whether the file could be processed, not whether something was stored.
        ASSERT_TRUE(repo.modify([](auto) { return std::optional<UpdateCache>{}; }).has_value());
        EXPECT_EQ(home.read("cache.toml"), "[update_cache]\nlatest_version = \"2\"\nstored_at_timestamp = 3\n");
    }
    {  // a malformed file: the change is not called, the operations carry on
        qarv::test::TempHome home;
        home.write("cache.toml", "[update_cache\n");
        FileSystemUpdateCacheRepository repo;
        // Records whether the change ran, since an empty result alone would not show that.
        bool called = false;
        EXPECT_FALSE(repo.modify([&](auto r) { called = true; return r; }).has_value());
        EXPECT_FALSE(called);
        // The write can't succeed on a file that doesn't parse. It must return normally and leave
        // the text as it was.
        update::write_update_cache(repo, "2", 1, gateway::UpdateSource::Brew);
        EXPECT_EQ(home.read("cache.toml"), "[update_cache\n");
    }
    // The suffix is dropped when the cached and upgraded texts are equal and it is a plus sign
    // with digits after a version: 2.27.0+5 becomes 2.27.0. A different cached version, letters,
    // no digits, no version before the sign, or two plus signs leave the text alone.
    const struct {
        const char* cached;
        const char* upgraded;
        const char* want;
    } revisions[] = {
        {"2.27.0+5", "2.27.0+5", "2.27.0"}, {"2.28.0", "2.27.0+5", "2.28.0"}, {"2.27.0+dev", "2.27.0+dev", "2.27.0+dev"},
        {"+5", "+5", "+5"},                 {"2.27.0+", "2.27.0+", "2.27.0+"}, {"1+2+3", "1+2+3", "1+2+3"},
    };
    for (const auto& c : revisions) {
        qarv::test::TempHome home;
        FileSystemUpdateCacheRepository repo;
        update::write_update_cache(repo, c.cached, 10, gateway::UpdateSource::Uv);
        update::record_revision_upgrade(repo, c.upgraded);
        auto r = repo.get();
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->latest_version, c.want) << c.upgraded;
        // Both times keep the value 10, so correcting the version doesn't make the record look
        // newly fetched.
        EXPECT_EQ(r->stored_at_timestamp, 10);
        EXPECT_EQ(r->source_stored_at, 10);
    }
}

// Lists when a cached version is offered as an update and when its source is named. The source
// counts only if its time equals the record's: 1 and 1 give "uv", while 1 against 2, or no time at
// all, gives none. A dismissal is matched by exact text, so "V2.27.0" is still offered after
// "2.27.0" was dismissed. A version that can't be read, on either side, means no update.
TEST(UpdateCache, PendingUpdate) {
    const struct {
        const char* name;
        const char* table;
        const char* current;
        std::optional<update::PendingUpdate> want;
    } cases[] = {
        {"same version", "latest_version = \"2.26.0\"\nstored_at_timestamp = 1\n", "2.26.0", std::nullopt},
        {"revision build read as local", "latest_version = \"2.27.0-1\"\nstored_at_timestamp = 1\n", "2.26.0",
         update::PendingUpdate{"2.27.0-1", std::nullopt}},
        {"attributed", "latest_version = \"2.27.0\"\nstored_at_timestamp = 1\nsource = \"uv\"\nsource_stored_at = 1\n",
         "2.26.0", update::PendingUpdate{"2.27.0", "uv"}},
        {"source without its time", "latest_version = \"2.27.0\"\nstored_at_timestamp = 1\nsource = \"uv\"\n", "2.26.0",
         update::PendingUpdate{"2.27.0", std::nullopt}},
        {"source from an older answer",
         "latest_version = \"2.27.0\"\nstored_at_timestamp = 2\nsource = \"uv\"\nsource_stored_at = 1\n", "2.26.0",
         update::PendingUpdate{"2.27.0", std::nullopt}},
        {"dismissed", "latest_version = \"2.27.0\"\nstored_at_timestamp = 1\ndismissed_version = \"2.27.0\"\n",
         "2.26.0", std::nullopt},
        {"dismissed text differs", "latest_version = \"V2.27.0\"\nstored_at_timestamp = 1\ndismissed_version = \"2.27.0\"\n",
         "2.26.0", update::PendingUpdate{"V2.27.0", std::nullopt}},
        {"unreadable current", "latest_version = \"2.27.0\"\nstored_at_timestamp = 1\n", "dev build", std::nullopt},
        {"unreadable cached", "latest_version = \"latest\"\nstored_at_timestamp = 1\n", "2.26.0", std::nullopt},
    };
    for (const auto& c : cases) {
        qarv::test::TempHome home;
        // The rows hold just the keys; the table header is put in front here.
        home.write("cache.toml", std::string("[update_cache]\n") + c.table);
        FileSystemUpdateCacheRepository repo;
        EXPECT_EQ(update::pending_update_from_cache(repo, c.current), c.want) << c.name;
    }
    EXPECT_EQ(update::cached_update_if_any(record("2.27.0", 1), "2.26.0"), "2.27.0");
    // Unlike the pending update, this function ignores the dismissal and still returns the
    // version.
    auto dismissed = record("2.27.0", 1);
    dismissed.dismissed_version = "2.27.0";
    EXPECT_EQ(update::cached_update_if_any(dismissed, "2.26.0"), "2.27.0");
    EXPECT_EQ(update::cached_update_if_any(record("2.26.0", 1), "2.26.0"), std::nullopt);
}

// Two threads change different fields of one record through a shared repository. If both could
// read the same record before either wrote, the later write would drop the other's field.
TEST(UpdateCache, ModifyFromTwoThreadsKeepsBothChanges) {
    qarv::test::TempHome home;
    FileSystemUpdateCacheRepository repo;
    // A record has to exist first: dismissing does nothing without one, and the second thread's
    // change skips an empty record.
    update::write_update_cache(repo, "2.0", 1, gateway::UpdateSource::Uv);
    std::thread a([&] {
        for (int i = 0; i < 20; ++i) update::mark_update_as_dismissed(repo, "2.0");
    });
    std::thread b([&] {
        for (int i = 0; i < 20; ++i)
            (void)repo.modify([](auto r) {
                // Changes one field and returns the rest as received, so what the other thread
                // stored is kept only if this record is current.
                if (r) r->seen_whats_new_version = "1.9";
                return r;
            });
    });
    // Both threads must finish before the final read, which then has to find both fields.
    a.join();
    b.join();
    auto r = repo.get();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->dismissed_version, "2.0");
    EXPECT_EQ(r->seen_whats_new_version, "1.9");
}

}  // namespace
