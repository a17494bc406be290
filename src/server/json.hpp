// JSON text in and out for the app-server protocol.
//
//   Json                      the JSON value type (members keep insertion order); its
//                             binary value is JSON held as compact text (compact_text.hpp)
//   write_compact(v, out)     appends v with no whitespace at all
//   to_compact(v), to_pretty(v)
//   write_string(s, out)      appends s as a JSON string literal
//   write_number(d, out)      appends d as a JSON number ("0.0", "1e16"; null when not finite)
//   parse(text)               strict whole-text parse: one value, trailing whitespace only,
//                             nesting limited to kMaxDepth, every failure a value
//   member(obj, key)         the member named key, or null
//   ValueBuilder              builds a Json from parser events (used by streaming decoders)
//
// Output rules: strings escape the quote, the backslash and U+0000..U+001F (\b \f \n
// \r \t by name, the rest as \u00xx in lower case); everything else is written as its
// UTF-8 bytes (a byte sequence that is not UTF-8 is written as U+FFFD). Floating-point
// numbers are written in their shortest round-trip form: integral values keep a ".0"
// ("0.0", "1000.0"); plain decimal notation is used while the decimal exponent is
// between -5 and 16 exclusive, exponent notation ("1e16", "1.5e-7") outside it.
// Pretty output indents by two spaces, writes "key": value, and [] or {} for empty
// containers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "server/compact_text.hpp"

namespace qarv::server::json {

// nlohmann::ordered_json but for the binary value, which no JSON text makes:
// compact JSON text, written back as it is.
using Json = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool, std::int64_t,
                                  std::uint64_t, double, std::allocator, nlohmann::adl_serializer,
                                  compact_text::CompactText>;

// Containers may open at most this many levels deep; the outermost one is level 1,
// so 127 levels are accepted and the 128th is refused.
inline constexpr std::size_t kMaxDepth = 128;

void write_compact(const Json& value, std::string& out);
std::string to_compact(const Json& value);
std::string to_pretty(const Json& value);

void write_string(std::string_view text, std::string& out);
void write_number(double value, std::string& out);

// The shortest digits that read back as `value` (finite): value = 0.DIGITS x 10^point,
// so `point` digits stand before the decimal point (it may be negative or beyond the
// digits).
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int point = 0;
};
ShortestDigits shortest_digits(double value);

// Parses one whole JSON text. Leading and trailing spaces, tabs, CR and LF are
// allowed; anything else after the value, a byte-order mark, nesting deeper than
// kMaxDepth, invalid UTF-8 and every syntax error give the error text. A member
// named twice keeps its first position and its last value.
tl::expected<Json, std::string> parse(std::string_view text);

// `bytes` with every sequence that is not UTF-8 replaced by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// The member `key` of an object, or null when `object` is not an object or has none.
const Json* member(const Json& object, std::string_view key);

// The text of a parser failure without the library's "[json.exception...] " prefix.
std::string parse_error_text(const std::exception& error);

// Runs `sax` over the whole of `text`: whether the parse went through, or the
// failure's text when the text opens with a byte-order mark or the parser throws.
template <typename Sax>
tl::expected<bool, std::string> sax_parse(std::string_view text, Sax& sax) {
    if (text.starts_with("\xEF\xBB\xBF")) return tl::unexpected(std::string("expected value at byte 1"));
    try {
        return Json::sax_parse(text.begin(), text.end(), &sax);
    } catch (const std::exception& e) {
        return tl::unexpected(parse_error_text(e));
    }
}

// Builds a Json value from SAX events, enforcing the depth limit. `base_depth` is the
// nesting level the value itself sits in (0 for a whole text, 1 for a member of the
// outermost object, ...). Each event returns false once the value is refused; the
// reason is then in error(). done() is true once one complete value was received.
class ValueBuilder {
public:
    explicit ValueBuilder(std::size_t base_depth = 0) : base_depth_(base_depth) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
    bool number_float(Json::number_float_t v) { return put(Json(v)); }
    bool string(std::string& v) { return put(Json(std::move(v))); }
    bool start_object() { return open(Json::object()); }
    bool start_array() { return open(Json::array()); }
    bool key(std::string& k);
    bool end_container();

    bool done() const { return done_; }
    // Some object of the value named one key twice (kept: first position, last value).
    bool repeated_key() const { return repeated_key_; }
    const std::string& error() const { return error_; }
    Json take() { return std::move(root_); }

private:
    bool put(Json&& v);
    bool open(Json&& container);
    Json& object_slot(Json& object);

    std::size_t base_depth_;
    Json root_;
    std::vector<Json*> stack_;
    std::string pending_key_;
    std::string error_;
    bool done_ = false;
    bool repeated_key_ = false;
};

}  // namespace qarv::server::json
