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

// A word that stands for a value of its own: copies get a copy through the
// holder's Word, and every word is freed once (the sanitizers catch a leak or a
// double free); an owned value is copied as before.
struct IntWord {
    static std::uintptr_t of(int v) { return reinterpret_cast<std::uintptr_t>(new int(v)); }
    static int value(std::uintptr_t word) { return *reinterpret_cast<const int*>(word); }
    static std::uintptr_t copy(std::uintptr_t word) { return of(value(word)); }
    static void free(std::uintptr_t word) { delete reinterpret_cast<int*>(word); }
};

TEST(TaggedPtr, CopiesAndFreesAnOwnedWordThroughItsHolder) {
    using P = OwnedOr<std::string, IntWord>;
    P word = P::of_word(IntWord::of(7));
    P copy = word;
    EXPECT_NE(copy.word(), word.word());
    EXPECT_EQ(IntWord::value(copy.word()), 7);
    copy = P::owning(std::make_unique<std::string>("owned"));
    P owned_copy = copy;
    EXPECT_EQ(*owned_copy.get(), "owned");
    word = std::move(owned_copy);
    EXPECT_EQ(*word.get(), "owned");
    P released = P::of_word(IntWord::of(9));
    const std::uintptr_t kept = released.release_word();
    EXPECT_TRUE(released.empty());
    IntWord::free(kept);
}

}  // namespace
