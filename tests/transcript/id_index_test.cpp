// The id index against a plain list of ids: random inserts, removals and moves
// in the middle, with ids chosen so that many share a probe run.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "transcript/id_index.hpp"

namespace {

using qarv::transcript::IdIndex;

// The list and its index, changed the way the transcript changes them.
struct Model {
    std::vector<std::string> ids;
    IdIndex index;

    std::optional<std::size_t> find(const std::string& id) const {
        return index.find(id, [this](std::size_t i) { return std::string_view(ids[i]); });
    }
    void insert(std::size_t pos, std::string id) {
        ids.insert(ids.begin() + static_cast<std::ptrdiff_t>(pos), std::move(id));
        for (std::size_t i = ids.size(); i-- > pos + 1;) index.move(ids[i], i - 1, i);
        index.insert(ids[pos], pos);
    }
    void erase(std::size_t pos) {
        index.erase(ids[pos], pos);
        ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(pos));
        for (std::size_t i = pos; i < ids.size(); ++i) index.move(ids[i], i + 1, i);
    }
    // The entry at `from` goes to `to` (to < from); the ones between move up.
    void rotate(std::size_t from, std::size_t to) {
        index.erase(ids[from], from);
        std::rotate(ids.begin() + static_cast<std::ptrdiff_t>(to), ids.begin() + static_cast<std::ptrdiff_t>(from),
                    ids.begin() + static_cast<std::ptrdiff_t>(from) + 1);
        for (std::size_t i = from + 1; i-- > to + 1;) index.move(ids[i], i - 1, i);
        index.insert(ids[to], to);
    }
};

TEST(IdIndex, FollowsTheListThroughRandomChanges) {
    std::mt19937 rng(4242);
    Model m;
    std::size_t next = 0;
    for (int step = 0; step < 20000; ++step) {
        const auto pick = rng() % 10;
        const std::size_t n = m.ids.size();
        if (n == 0 || pick < 5) {
            m.insert(n == 0 ? 0 : rng() % (n + 1), "e-" + std::to_string(next++));
        } else if (pick < 8) {
            m.erase(rng() % n);
        } else if (n >= 2) {
            const std::size_t from = 1 + rng() % (n - 1);
            m.rotate(from, rng() % from);
        }
        if (step % 97 == 0 || step > 19900) {
            ASSERT_EQ(m.index.size(), m.ids.size());
            for (std::size_t i = 0; i < m.ids.size(); ++i) ASSERT_EQ(m.find(m.ids[i]), i) << "step " << step;
        }
    }
    EXPECT_EQ(m.find("e-" + std::to_string(next)), std::nullopt);
    EXPECT_EQ(m.find(""), std::nullopt);
}

TEST(IdIndex, FirstOfTwoEqualIdsIsFoundAndEmptyTableFindsNothing) {
    Model m;
    EXPECT_EQ(m.find("a"), std::nullopt);
    m.ids = {"a", "b", "a"};
    for (std::size_t i = 0; i < m.ids.size(); ++i) m.index.insert(m.ids[i], i);
    EXPECT_EQ(m.find("a"), 0u);
    m.erase(0);
    EXPECT_EQ(m.find("a"), 1u);
    EXPECT_EQ(m.find("b"), 0u);
    m.index.clear();
    EXPECT_EQ(m.find("b"), std::nullopt);
}

}  // namespace
