// Base64 (RFC 4648): the standard padded form for the clipboard and inline
// images, the unpadded URL-safe form for sign-in.
//
//   base64::append(seq, "hi");            // seq += "aGk="
//   base64::decode("aGk=");               // "hi"; nothing for text that is not strict Base64
//   base64::encode_url(bytes);            // "-_-_" for {0xfb, 0xff, 0xbf}
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qarv::base64 {

// The length of the padded encoding of `size` bytes.
constexpr std::size_t encoded_size(std::size_t size) { return 4 * ((size + 2) / 3); }

// Appends the padded standard encoding of `bytes` to `out`, without line breaks.
void append(std::string& out, std::string_view bytes);
std::string encode(std::string_view bytes);

// The bytes of padded standard Base64, checked strictly: a length that is a
// multiple of 4, only the standard alphabet, "=" only as the last one or two
// characters, no white space. Bits below the last whole byte are not checked.
std::optional<std::string> decode(std::string_view text);

// The URL-safe alphabet ("-" and "_") without padding.
std::string encode_url(std::span<const std::uint8_t> bytes);

}  // namespace qarv::base64
