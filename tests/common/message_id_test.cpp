/*
 * Tests that message ids, `rs-` and a hexadecimal stamp, grow with each call and do not repeat. In
 * the rows here next_stamp gives the clock if it is past the last stamp, otherwise the last stamp
 * plus one.
 */
#include "common/message_id.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>

namespace qarv::message_id {
namespace {

TEST(MessageIds, DistinctAndIncreasing) {
    std::set<std::string> seen;
    std::uint64_t last = 0;
    for (int i = 0; i < 10000; ++i) {
        const std::string id = make();
        ASSERT_TRUE(id.starts_with("rs-"));
        // Skips the three characters of `rs-`; numbers are compared, as text order would fail once
        // the digits grow in count.
        const std::uint64_t n = std::stoull(id.substr(3), nullptr, 16);
        ASSERT_GT(n, last);
        last = n;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 10000u);
    EXPECT_EQ(next_stamp(0, 0), 1u) << "a clock before 1970 still moves on";
    EXPECT_EQ(next_stamp(5, 9), 10u) << "a clock stepping back";
    EXPECT_EQ(next_stamp(12, 9), 12u);
}

TEST(MessageIds, NeverRepeat) {
    struct Case {
        std::uint64_t clock, last, next;
    };
    const Case cases[] = {{100, 50, 100}, {100, 100, 101}, {90, 100, 101}};
    for (const auto& c : cases) EXPECT_EQ(next_stamp(c.clock, c.last), c.next);
    std::set<std::string> ids;
    for (int i = 0; i < 1000; ++i) ids.insert(make());
    EXPECT_EQ(ids.size(), 1000u);
    // rfind from position 0 can match only at the start.
    EXPECT_EQ(ids.begin()->rfind("rs-", 0), 0u);
}

}  // namespace
}  // namespace qarv::message_id
