/*
 * Tests opening a shared library at run time and filling a struct of typed function pointers by
 * symbol name. load hands its callback a resolver and the table to fill, then gives either the
 * table or an error text. The program's own curl and crypto tables are checked by calling through
 * them.
 */
#include "common/lazy_library.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "common/libcrypto.hpp"
#include "common/libcurl.hpp"

namespace qarv::lazy_library {
namespace {

// decltype does not evaluate its operand, so each member only borrows the type of the declared
// function.
struct Maths {
    decltype(&::cos) cos;
    decltype(&::sqrt) sqrt;
};

// The absent name sits between two real ones, so a later lookup that succeeds must not hide the
// error.
struct Missing {
    decltype(&::cos) cos;
    decltype(&::cos) nothing;
    decltype(&::sqrt) sqrt;
};

TEST(LazyLibrary, ResolvesTypedPointersOrSaysWhatIsMissing) {
    auto maths = load<Maths>("libm.so.6", [](Symbols& sym, Maths& t) {
        sym(t.cos, "cos");
        sym(t.sqrt, "sqrt");
    });
    ASSERT_TRUE(maths) << maths.error();
    EXPECT_EQ(maths->cos(0.0), 1.0);
    EXPECT_EQ(maths->sqrt(9.0), 3.0);

    int asked = 0;
    auto missing = load<Missing>("libm.so.6", [&](Symbols& sym, Missing& t) {
        sym(t.cos, "cos");
        sym(t.nothing, "qarv_no_such_function");
        sym(t.sqrt, "sqrt");
        ++asked;
    });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "libm.so.6 has no qarv_no_such_function");
    EXPECT_EQ(asked, 1);

    auto absent = load<Maths>("libqarv-absent.so.9", [&](Symbols&, Maths&) { ++asked; });
    ASSERT_FALSE(absent);
    EXPECT_TRUE(absent.error().starts_with("cannot load libqarv-absent.so.9: ")) << absent.error();
    EXPECT_EQ(asked, 1);  // nothing is resolved in a library that did not open
}

// Every name of the program's tables exists in the installed libraries, and
// all threads that ask at once get the one table.
TEST(LazyLibrary, ProgramTablesLoadOnceForAllThreads) {
    std::vector<const void*> seen(8);
    {
        // A jthread joins when destroyed, so leaving this block waits for all eight and `seen` is
        // complete before it is read.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] {
                // Each thread writes only its own slot, so no lock is needed. A failed load leaves
                // nullptr, which cannot equal the table's address below.
                const auto& curl = libcurl::api();
                seen[i] = curl ? static_cast<const void*>(&*curl) : nullptr;
            });
    }
    const auto& curl = libcurl::api();
    ASSERT_TRUE(curl) << curl.error();
    for (const void* table : seen) EXPECT_EQ(table, &*curl);
    const curl_version_info_data* info = curl->version_info(CURLVERSION_NOW);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->features & CURL_VERSION_SSL);
    CURL* easy = curl->easy_init();  // usable at once: the load initialised the library
    ASSERT_NE(easy, nullptr);
    curl->easy_cleanup(easy);

    const auto& crypto = libcrypto::api();
    ASSERT_TRUE(crypto) << crypto.error();
    unsigned char digest[SHA256_DIGEST_LENGTH];
    crypto->SHA256(reinterpret_cast<const unsigned char*>("abc"), 3, digest);
    EXPECT_EQ(digest[0], 0xba);  // FIPS 180-2, appendix B.1
    EXPECT_EQ(digest[31], 0xad);
}

}  // namespace
}  // namespace qarv::lazy_library
