#include "common/tagged_ptr.hpp"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace {

using qarv::tagged_ptr::OwnedOr;

// An owning pointer's copy owns a value of its own; a shared one's copy points at
// the same kept value; the holder's bits come back as given. Assigning over an
// owning pointer frees what it held (the sanitizers catch a leak or a double free).
TEST(TaggedPtr, OwnsCopiesAndSharesAsTold) {
    const std::string kept = "kept for the process";
    auto owning = OwnedOr<std::string>::owning(std::make_unique<std::string>("owned"));
    auto shared = OwnedOr<std::string>::shared(kept);
    auto bits = OwnedOr<std::string>::of_word(std::uintptr_t{42} << 1);

    EXPECT_TRUE(owning.owns());
    EXPECT_EQ(*owning.get(), "owned");
    OwnedOr<std::string> owning_copy = owning;
    ASSERT_NE(owning_copy.owned(), nullptr);
    EXPECT_NE(owning_copy.owned(), owning.owned());
    EXPECT_EQ(*owning_copy.get(), "owned");
    owning_copy.owned()->append(" and changed");
    EXPECT_EQ(*owning.get(), "owned");

    EXPECT_FALSE(shared.owns());
    EXPECT_EQ(shared.owned(), nullptr);
    OwnedOr<std::string> shared_copy = shared;
    EXPECT_EQ(shared_copy.get(), &kept);

    EXPECT_FALSE(bits.owns());
    EXPECT_EQ(bits.word(), std::uintptr_t{42} << 1);

    owning_copy = shared;
    EXPECT_EQ(owning_copy.get(), &kept);
    OwnedOr<std::string> moved = std::move(owning);
    EXPECT_EQ(*moved.get(), "owned");
    EXPECT_TRUE(owning.empty());  // NOLINT(bugprone-use-after-move): a moved-from pointer is empty
    EXPECT_TRUE(OwnedOr<std::string>::owning(nullptr).empty());
}

}  // namespace
