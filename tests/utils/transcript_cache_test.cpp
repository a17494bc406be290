#include "utils/transcript_cache.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/env.hpp"
#include "utils/replay_clock.hpp"

namespace qarv::utils::transcript_cache {
namespace {

// Counts the measurements it is asked for.
struct Measurer {
    int calls = 0;
    Measure result{3, true};
    auto fn() {
        return [this] {
            ++calls;
            return result;
        };
    }
};

TranscriptCache drawn_at(std::uint16_t width) {
    TranscriptCache cache;
    cache.ensure_context(width, width - 1, 0, false);
    return cache;
}

TEST(TranscriptCache, GeometryMemoisesPerKeyAndWidthSlot) {
    TranscriptCache cache = drawn_at(80);
    Measurer m;
    EXPECT_EQ(cache.geometry(10, 1, 80, m.fn()), (Measure{3, true}));
    ASSERT_EQ(cache.heights().size(), 11u);
    for (std::size_t i = 0; i < 10; ++i) EXPECT_FALSE(cache.heights()[i].slots[0] || cache.heights()[i].slots[1]);
    EXPECT_EQ(m.calls, 1);

    struct Ask {
        std::uint64_t key;
        std::uint16_t width;
        int calls_after;
    } asks[] = {
        {1, 79, 2},  // the narrow width is a second slot
        {1, 80, 2},
        {1, 79, 2},
        {1, 50, 2},  // any other width shares slot 1
        {2, 80, 3},  // a new key forgets both widths
        {2, 79, 4},
    };
    for (const auto& a : asks) {
        cache.geometry(10, a.key, a.width, m.fn());
        EXPECT_EQ(m.calls, a.calls_after) << "key " << a.key << " width " << a.width;
    }
}

// A known lower bound is no measure: geometry still measures, and the bound
// goes with the key and with its width as a measure does.
TEST(TranscriptCache, AtLeastNotesAreBoundsNotMeasures) {
    TranscriptCache cache = drawn_at(80);
    Measurer m;
    EXPECT_FALSE(cache.known(4, 1, 80).has_value());
    EXPECT_EQ(cache.known(4, 1, 80).lower_bound(), 0);
    cache.note_at_least(4, 1, 80, 70);
    EXPECT_FALSE(cache.known(4, 1, 80).has_value());
    EXPECT_EQ(cache.known(4, 1, 80).lower_bound(), 70);
    EXPECT_EQ(cache.known(4, 1, 79).lower_bound(), 0) << "the other width knows nothing";
    EXPECT_EQ(cache.known(4, 2, 80).lower_bound(), 0) << "another key knows nothing";
    cache.note_at_least(4, 1, 80, 20);
    EXPECT_EQ(cache.known(4, 1, 80).lower_bound(), 70) << "a smaller bound teaches nothing";

    // One column narrower: the old narrow width is the full one, and 80 is gone.
    cache.note_at_least(4, 1, 79, 90);
    cache.ensure_context(79, 78, 0, false);
    EXPECT_EQ(cache.known(4, 1, 79).lower_bound(), 90);
    EXPECT_EQ(cache.known(4, 1, 78).lower_bound(), 0);

    EXPECT_EQ(cache.geometry(4, 1, 79, m.fn()), (Measure{3, true}));
    EXPECT_EQ(m.calls, 1) << "a bound does not answer for the measure";
    EXPECT_EQ(*cache.known(4, 1, 79), (Measure{3, true}));
    cache.note_at_least(4, 1, 79, 90);
    EXPECT_EQ(*cache.known(4, 1, 79), (Measure{3, true})) << "a measure is not replaced by a bound";

    cache.note_at_least(4, 1, 78, 50);
    cache.geometry(4, 2, 79, m.fn());
    EXPECT_EQ(cache.known(4, 2, 78).lower_bound(), 0) << "a new key forgets the bounds";
    // A width neither slot serves is not read from slot 1.
    EXPECT_FALSE(cache.known(4, 2, 60).has_value());
}

TEST(TranscriptCache, ContextChangeKeepsOnlyTheWidthsStillDrawn) {
    // Each step measures and lays out both drawn widths of the context before
    // it, then moves to the next context; `kept` lists the widths whose
    // measurement and layout survive.
    struct Step {
        std::uint16_t width, narrow;
        std::size_t theme;
        bool paused;
        std::vector<std::uint16_t> kept;
    } steps[] = {
        {79, 78, 0, false, {79}},       // one column narrower: the old narrow width is the new full one
        {80, 79, 0, false, {79}},       // and back
        {80, 79, 1, false, {}},         // another theme
        {80, 79, 1, true, {}},          // the queue paused
        {100, 99, 1, true, {}},         // a jump in width
        {99, 100, 1, true, {99, 100}},  // the two widths change places
    };
    TranscriptCache cache = drawn_at(80);
    std::uint16_t width = 80, narrow = 79;
    for (const auto& s : steps) {
        Measurer m;
        for (std::uint16_t w : {width, narrow}) {
            cache.geometry(0, 7, w, m.fn());
            cache.store_layout(w, {{0, 0, 3, true}}, 5, 3);
        }
        cache.ensure_context(s.width, s.narrow, s.theme, s.paused);
        for (std::uint16_t w : {s.width, s.narrow}) {
            const bool kept = std::find(s.kept.begin(), s.kept.end(), w) != s.kept.end();
            const int before = m.calls;
            cache.geometry(0, 7, w, m.fn());
            EXPECT_EQ(m.calls == before, kept) << "measurement at " << w << " after " << s.width;
            EXPECT_EQ(cache.layout(w, 5) != nullptr, kept) << "layout at " << w << " after " << s.width;
        }
        width = s.width;
        narrow = s.narrow;
    }
    // A measurement made at a third width shares slot 1 and is not taken for the narrow width's.
    TranscriptCache mixed = drawn_at(80);
    Measurer m;
    mixed.geometry(0, 7, 50, m.fn());
    mixed.ensure_context(79, 78, 0, false);
    mixed.geometry(0, 7, 79, m.fn());
    EXPECT_EQ(m.calls, 2);
}

TEST(TranscriptCache, LayoutSlots) {
    TranscriptCache cache = drawn_at(80);
    std::vector<LayoutEntry> wide{{0, 0, 2, true}, {1, 2, 4, false}};
    cache.store_layout(80, wide, 7, 6);
    cache.store_layout(79, {{0, 0, 3, true}}, 7, 3);
    ASSERT_NE(cache.layout(80, 7), nullptr);
    EXPECT_EQ(cache.layout(80, 7)->rows, wide);
    EXPECT_EQ(cache.layout(80, 7)->total_height, 6);
    EXPECT_EQ(cache.layout(79, 7)->total_height, 3);
    EXPECT_EQ(cache.layout(80, 8), nullptr);
    cache.invalidate_layouts();
    EXPECT_EQ(cache.layout(80, 7), nullptr);
    EXPECT_EQ(cache.layout(79, 7), nullptr);
}

// A transcript whose batches go 25 entries back, widened so that the group
// spanning entries 40-49 is never cut.
struct FakeTranscript {
    std::size_t history_batch_start(std::size_t start) const {
        std::size_t s = start > 25 ? start - 25 : 0;
        if (s > 40 && s < 50) s = 40;
        return s;
    }
};

TEST(TranscriptCache, HistoryRevealsBatchesFromTheNewestEnd) {
    TranscriptCache cache = drawn_at(80);
    FakeTranscript transcript;
    EXPECT_FALSE(cache.advance_history(transcript));
    cache.store_layout(80, {}, 3, 0);
    cache.start_history(120);
    EXPECT_EQ(cache.layout(80, 3), nullptr);
    struct Frame {
        bool changed;
        std::optional<std::size_t> start;
    } frames[] = {{true, 95}, {true, 70}, {true, 40}, {true, 15}, {true, 0}, {false, std::nullopt},
                  {false, std::nullopt}};
    for (const auto& f : frames) {
        cache.store_layout(80, {}, 3, 0);
        EXPECT_EQ(cache.advance_history(transcript), f.changed);
        EXPECT_EQ(cache.history_start(), f.start);
        EXPECT_EQ(cache.layout(80, 3) == nullptr, f.changed);
    }
}

TEST(TranscriptCache, OlderHistoryKeepsMeasurementsWithTheirEntries) {
    TranscriptCache cache = drawn_at(80);
    for (std::uint16_t i = 0; i < 10; ++i) cache.geometry(i, 100 + i, 80, [i] { return Measure{i, true}; });
    cache.start_older_history(50);
    ASSERT_EQ(cache.heights().size(), 60u);
    EXPECT_EQ(cache.history_start(), 50u);
    for (std::size_t i = 0; i < 50; ++i) EXPECT_FALSE(cache.heights()[i].slots[0]) << i;
    Measurer m;
    for (std::uint16_t i = 0; i < 10; ++i)
        EXPECT_EQ(cache.geometry(50 + i, 100 + i, 80, m.fn()), (Measure{i, true}));
    EXPECT_EQ(m.calls, 0);
}

TEST(ReplayClock, ReplayNowMs) {
    using Env = std::map<std::string, std::string>;
    struct {
        Env env;
        std::optional<std::uint64_t> expected;
    } cases[] = {
        {{{"QARV_REPLAY_NOW_MS", "1700000000000"}}, std::nullopt},
        {{{"QARV_REPLAY_FIXTURE", "f.json"}, {"QARV_REPLAY_NOW_MS", "1700000000000"}}, 1'700'000'000'000},
        {{{"QARV_REPLAY_FIXTURE", ""}, {"QARV_REPLAY_NOW_MS", "+42"}}, 42},
        {{{"QARV_REPLAY_FIXTURE", ""}, {"QARV_REPLAY_NOW_MS", "-42"}}, std::nullopt},
        {{{"QARV_REPLAY_FIXTURE", ""}, {"QARV_REPLAY_NOW_MS", "++42"}}, std::nullopt},
        {{{"QARV_REPLAY_FIXTURE", ""}, {"QARV_REPLAY_NOW_MS", "+"}}, std::nullopt},
        {{{"QARV_REPLAY_FIXTURE", ""}, {"QARV_REPLAY_NOW_MS", ""}}, std::nullopt},
        {{{"QARV_REPLAY_FIXTURE", ""}, {"QARV_REPLAY_NOW_MS", " 42"}}, std::nullopt},
        {{{"QARV_REPLAY_FIXTURE", ""}, {"QARV_REPLAY_NOW_MS", "42ms"}}, std::nullopt},
        {{{"QARV_REPLAY_FIXTURE", ""}, {"QARV_REPLAY_NOW_MS", "18446744073709551616"}}, std::nullopt},
        {{{"QARV_REPLAY_FIXTURE", ""}, {"QARV_REPLAY_NOW_MS", "\xff"}}, std::nullopt},
        {{{"QARV_REPLAY_FIXTURE", ""}}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(replay_now_ms(test::fake_env(c.env)), c.expected);
}

}  // namespace
}  // namespace qarv::utils::transcript_cache
