/*
 * Checks when an update check answers from the stored record, when it asks the gateway, and what
 * it stores afterwards. A fake gateway gives a fixed answer and counts fetches, and an in-memory
 * repository holds one record and counts writes. Each case runs the coroutine
 * get_update_if_available to its end on an io_context, with the time passed in as a number, and
 * then inspects the result, the counters and the record left behind. The last test covers
 * mark_seen, which changes a record through the same repository interface.
 */
#include "update_notifier/release_check.hpp"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "support/run_task.hpp"
#include "update_notifier/whats_new_cache.hpp"

namespace {

using namespace qarv::update_notifier;
using namespace qarv::update_notifier::release_check;
using cache::UpdateCache;
using gateway::GatewayCause;
using gateway::UpdateSource;

// A fixed time makes record ages exact to the second, which the cases on either side of a day
// depend on.
constexpr std::int64_t kNow = 1'750'000'000;

// Derives from nothing: the check uses it through source() and fetch_update(). The counter goes up
// inside the coroutine body, so it counts fetches that were awaited, not just created.
struct FakeGateway {
    UpdateSource kind;
    FetchResult answer;
    int fetches = 0;
    UpdateSource source() const { return kind; }
    asio::awaitable<FetchResult> fetch_update() {
        ++fetches;
        co_return answer;
    }
};

// modify() hands the current record, or nullopt, to the change and stores whatever comes back. A
// change must therefore return the whole record, including the fields it means to keep. The
// counter rises even if the record comes back the same.
struct MemoryRepo final : cache::UpdateCacheRepository {
    std::optional<UpdateCache> stored;
    int reads = 0;
    int writes = 0;
    std::optional<UpdateCache> get() override {
        ++reads;
        return stored;
    }
    tl::expected<void, qarv::Error> modify(cache::Change change) override {
        ++writes;
        stored = change(stored);
        return {};
    }
};

// Sets the source and its time stamp together or leaves both unset; a record without them is the
// "unattributed" kind in the table below.
UpdateCache cache_record(std::string latest, std::int64_t at, std::optional<std::string> source = std::nullopt) {
    UpdateCache r;
    r.latest_version = std::move(latest);
    r.stored_at_timestamp = at;
    if (source) {
        r.source = std::move(source);
        r.source_stored_at = at;
    }
    return r;
}

// Flattens the result variant to one string, so that a table row can state the outcome, version
// and message in a single field.
std::string describe(const CheckResult& result) {
    if (auto* n = std::get_if<NewerRelease>(&result)) return "newer " + n->version;
    if (auto* f = std::get_if<CheckFailed>(&result)) return "failed " + f->message;
    return "none";
}

TEST(ReleaseCheck, AnswersFromAFreshTrustedCacheElseFetchesAndCaches) {
    // A FetchResult has three shapes: an error, a success without a version, and a success with
    // one. The version is plain text at this point, which is why "not a version" is a successful
    // fetch.
    const FetchResult none = std::optional<std::string>{};
    const FetchResult newer = std::optional<std::string>{"2.27.0"};
    const FetchResult same = std::optional<std::string>{"2.26.0"};
    const FetchResult older = std::optional<std::string>{"2.25.1"};
    const FetchResult garbage = std::optional<std::string>{"not a version"};
    // Carries no message, so the check has to report the standard sentence for the cause; the next
    // one brings its own text.
    const FetchResult limited = tl::unexpected(gateway::UpdateGatewayError{GatewayCause::RateLimited, std::nullopt});
    const FetchResult own = tl::unexpected(gateway::UpdateGatewayError{GatewayCause::Network, "offline"});
    struct Case {
        const char* name;
        std::optional<UpdateCache> cached;
        UpdateSource source;
        FetchResult answer;
        bool skip_cache;
        const char* current;
        std::string want;
        int fetches;
        std::optional<std::string> cached_after;  // latest_version afterwards; nullopt: no record
        bool written;
    };
    // A record is fresh below 86,400 seconds of age: 86,399 answers from the cache, 86,400
    // fetches. A stamp in the future is tolerated up to 86,400 seconds ahead and stale at 86,401.
    // A record without a source is accepted for the index but not for brew. If the fetch brings
    // nothing newer, or fails, the running version is stored: fetching 2.25.1 while running 2.26.0
    // leaves 2.26.0. An unreadable fetched version leaves the old record alone, and an unreadable
    // running version ends the check before the fetch.
    const Case cases[] = {
        {"uv record a second short of a day", cache_record("2.27.0", kNow - 86'399, "uv"), UpdateSource::Uv, none, false,
         "2.26.0", "newer 2.27.0", 0, "2.27.0", false},
        {"uv record exactly a day old", cache_record("2.27.0", kNow - 86'400, "uv"), UpdateSource::Uv, none, false, "2.26.0",
         "none", 1, "2.26.0", true},
        {"unattributed record on brew", cache_record("2.27.0", kNow - 10), UpdateSource::Brew, none, false, "2.26.0", "none",
         1, "2.26.0", true},
        {"unattributed record on the index", cache_record("2.27.0", kNow - 10), UpdateSource::PyPI, none, false, "2.26.0",
         "newer 2.27.0", 0, "2.27.0", false},
        {"pypi record on uv", cache_record("2.27.0", kNow - 10, "pypi"), UpdateSource::Uv, none, false, "2.26.0", "none", 1,
         "2.26.0", true},
        {"fresh record of the running version", cache_record("2.26.0", kNow - 10, "uv"), UpdateSource::Uv, newer, false,
         "2.26.0", "none", 0, "2.26.0", false},
        {"rate limited", std::nullopt, UpdateSource::PyPI, limited, false, "2.26.0",
         "failed Rate limit exceeded while checking for updates.", 1, "2.26.0", true},
        {"the gateway's own message", std::nullopt, UpdateSource::PyPI, own, false, "2.26.0", "failed offline", 1,
         "2.26.0", true},
        {"unreadable fetched version", cache_record("2.27.0", kNow - 90'000, "uv"), UpdateSource::Uv, garbage, false,
         "2.26.0", "none", 1, "2.27.0", false},
        {"same release", std::nullopt, UpdateSource::PyPI, same, false, "2.26.0", "none", 1, "2.26.0", true},
        {"older release", std::nullopt, UpdateSource::PyPI, older, false, "2.26.0", "none", 1, "2.26.0", true},
        {"newer release", std::nullopt, UpdateSource::Brew, newer, false, "2.26.0", "newer 2.27.0", 1, "2.27.0", true},
        {"console check skips a fresh cache", cache_record("2.26.0", kNow - 10, "uv"), UpdateSource::Uv, newer, true,
         "2.26.0", "newer 2.27.0", 1, "2.27.0", true},
        {"unreadable running version", std::nullopt, UpdateSource::PyPI, newer, false, "dev!", "none", 0, std::nullopt,
         false},
        {"stamp a day ahead stays fresh", cache_record("2.27.0", kNow + 86'400, "uv"), UpdateSource::Uv, none, false,
         "2.26.0", "newer 2.27.0", 0, "2.27.0", false},
        {"stamp more than a day ahead is stale", cache_record("2.27.0", kNow + 86'401, "uv"), UpdateSource::Uv, none, false,
         "2.26.0", "none", 1, "2.26.0", true},
    };
    // The context, gateway and repository are made anew for each row, so counters start at zero
    // and no record leaks into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        FakeGateway gw{c.source, c.answer};
        MemoryRepo repo;
        repo.stored = c.cached;
        const auto result =
            qarv::test::run_task(io, get_update_if_available(gw, repo, c.current, kNow, c.skip_cache));
        EXPECT_EQ(describe(result), c.want);
        EXPECT_EQ(gw.fetches, c.fetches);
        EXPECT_EQ(repo.writes > 0, c.written);
        // These rows end here, since the checks below dereference the stored record.
        if (!c.cached_after) {
            EXPECT_FALSE(repo.stored);
            continue;
        }
        ASSERT_TRUE(repo.stored);
        EXPECT_EQ(repo.stored->latest_version, *c.cached_after);
        // Rows that wrote nothing keep the stamp they began with, so the time and source are
        // compared only after a write.
        if (c.written) {
            EXPECT_EQ(repo.stored->stored_at_timestamp, kNow);
            EXPECT_EQ(entry_answer_source(*repo.stored), std::string(gateway::as_str(c.source)));
        }
    }
}

// The failure is stored as an answer: 3,600 seconds later the record is still fresh, so the second
// call reports "none" instead of the error and the fetch count stays at 1. This stops a
// rate-limited client from asking again at each start.
TEST(ReleaseCheck, AFailedCheckCountsAsAnAnswerForADay) {
    asio::io_context io;
    FakeGateway gw{UpdateSource::Uv, tl::unexpected(gateway::UpdateGatewayError{GatewayCause::RateLimited, {}})};
    MemoryRepo repo;
    (void)qarv::test::run_task(io, get_update_if_available(gw, repo, "2.26.0", kNow, false));
    const auto again = qarv::test::run_task(io, get_update_if_available(gw, repo, "2.26.0", kNow + 3600, false));
    EXPECT_EQ(describe(again), "none");
    EXPECT_EQ(gw.fetches, 1);
}

// With no record, mark_seen makes one that takes the given version as the latest and is stamped
// now. With a record, the stamp must stay as it was, or an old answer would pass as fresh for
// another day.
TEST(WhatsNewCache, MarkSeenCreatesARecordOrChangesOnlyTheSeenVersion) {
    MemoryRepo empty;
    whats_new_cache::mark_seen(empty, "2.26.0", kNow);
    ASSERT_TRUE(empty.stored);
    EXPECT_EQ(empty.stored->latest_version, "2.26.0");
    EXPECT_EQ(empty.stored->seen_whats_new_version, "2.26.0");
    EXPECT_EQ(empty.stored->stored_at_timestamp, kNow);

    MemoryRepo held;
    held.stored = cache_record("2.27.0", kNow - 5, "uv");
    held.stored->dismissed_version = "2.27.0";
    // Copied before the call and compared as a whole, so a change to some other field would show
    // up too.
    UpdateCache want = *held.stored;
    want.seen_whats_new_version = "2.26.0";
    whats_new_cache::mark_seen(held, "2.26.0", kNow);
    EXPECT_EQ(held.stored, want);
}

}  // namespace
