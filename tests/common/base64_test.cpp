/*
 * Compares the base64 functions with reference versions built on OpenSSL, using chosen inputs and
 * random ones from fixed seeds, so a failure can be repeated. Decoding is compared on broken input
 * too: both sides must reject the same texts. The URL-safe form is checked against literal results
 * instead.
 */
#include "common/base64.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>
#include <vector>

namespace qarv::base64 {
namespace {

// OpenSSL's encoding, as the clipboard made it before.
std::string openssl_encode(std::string_view bytes) {
    // Three bytes become four characters, rounded up, and EVP_EncodeBlock also writes a closing
    // NUL. Five bytes need 4 * (7 / 3) + 1 = 9. The returned length leaves out the NUL, so the
    // resize below removes it.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(std::max(n, 0)));
    return out;
}

// The inline images' decoder before: its own strict checks, then OpenSSL.
std::optional<std::string> openssl_decode(std::string_view data) {
    auto is_base64_char = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    if (data.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    // At most two "=" at the end count as padding. Further ones stay in the body and fail the
    // alphabet check: "====" leaves "==" there and is rejected.
    if (!data.empty() && data.back() == '=') pad = data.size() >= 2 && data[data.size() - 2] == '=' ? 2 : 1;
    const std::string_view body = data.substr(0, data.size() - pad);
    if (!std::all_of(body.begin(), body.end(), is_base64_char)) return std::nullopt;
    if (data.empty()) return std::string();
    std::string out(data.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(data.data()), static_cast<int>(data.size()));
    if (n < 0 || static_cast<std::size_t>(n) < pad) return std::nullopt;
    // EVP_DecodeBlock counts padding as decoded zero bytes. "Zg==" gives 3, and taking off the 2
    // padding characters leaves the single byte "f".
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

TEST(Base64, EncodesAsOpenSsl) {
    std::string all_bytes;
    for (int i = 0; i < 256; ++i) all_bytes += static_cast<char>(i);
    const std::string cases[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\0\0\0", 4),
                                 "\xff\xfe\xfd", all_bytes, std::string(3 * 1024 * 1024 + 2, 'a')};
    for (const auto& bytes : cases) {
        EXPECT_EQ(encode(bytes), openssl_encode(bytes)) << bytes.size() << " bytes";
        EXPECT_EQ(encoded_size(bytes.size()), encode(bytes).size());
    }
    EXPECT_EQ(encode("foobar"), "Zm9vYmFy");  // RFC 4648, section 10
    EXPECT_EQ(encode("fo"), "Zm8=");

    std::string seq = "head:";
    append(seq, "hi");
    EXPECT_EQ(seq, "head:aGk=");

    std::mt19937 rng(44);
    for (int round = 0; round < 300; ++round) {
        std::string bytes(rng() % 40, '\0');
        for (char& c : bytes) c = static_cast<char>(rng());
        ASSERT_EQ(encode(bytes), openssl_encode(bytes));
        ASSERT_EQ(decode(encode(bytes)), bytes);
    }
}

TEST(Base64, DecodesExactlyAsTheStrictOpenSslRoad) {
    const char* cases[] = {
        "", "Zg==", "Zm8=", "Zm9v", "Zm9vYmFy", "/+8=", "////",
        "QR==", "QUJ=",                      // bits below the last byte are not checked
        "Zg=", "Zm9", "Z",                   // length
        "Zm 8=", " Zm8=", "Zm8=\n", "Zm\r\n8=",  // white space
        "Z=8=", "=Zm8", "Zg==Zg==", "a===", "====",  // padding where it does not belong
        "Zm8-", "Zm8_", "Zm8\x80",  // other alphabets and bytes
    };
    for (const char* text : cases) EXPECT_EQ(decode(text), openssl_decode(text)) << text;
    // The length is given because a plain C string would end at the NUL. The escape stops before
    // the 8, which is no octal digit, so the text is five bytes long.
    EXPECT_EQ(decode(std::string_view("Zm\08=", 5)), std::nullopt);

    // Random texts over the alphabet, "=" and a few strangers, most of them broken.
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/====-_ \n.";
    std::mt19937 rng(4);
    int valid = 0;
    for (int round = 0; round < 20000; ++round) {
        // Lengths run from 0 to 12, so many texts fail on length alone and the rest reach the
        // other checks.
        std::string text(rng() % 13, '\0');
        for (char& c : text) c = chars[rng() % chars.size()];
        if (rng() % 2) {  // often a well-formed tail
            const auto cut = std::min<std::size_t>(text.size(), rng() % 3);
            std::fill(text.end() - static_cast<std::ptrdiff_t>(cut), text.end(), '=');
        }
        const auto expected = openssl_decode(text);
        ASSERT_EQ(decode(text), expected) << text;
        valid += expected.has_value();
    }
    EXPECT_GT(valid, 100);  // the valid side was reached, not only the errors
}

TEST(Base64, UrlSafeUnpadded) {
    const struct {
        std::vector<std::uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{}, ""}, {{0xfb}, "-w"}, {{0xfb, 0xff}, "-_8"}, {{0xfb, 0xff, 0xbf}, "-_-_"}, {{'f', 'o', 'o', 'b'}, "Zm9vYg"},
    };
    for (const auto& c : cases) EXPECT_EQ(encode_url(c.bytes), c.text) << c.text;
}

}  // namespace
}  // namespace qarv::base64
