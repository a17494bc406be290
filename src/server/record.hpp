// Typed records read from JSON values, with the error texts of a strict decoder.
//
// Every record of the protocol is written on RecordReader:
//
//   record::Result<PublicSession> decode_record(record::Tag<PublicSession>, const Json& v) {
//       record::RecordReader r(v, "PublicSession");
//       PublicSession s;
//       s.id = r.required<std::string>("id");             // missing: "missing field `id`"
//       s.title = r.optional<std::string>("title");       // missing or null: absent
//       s.worktree = r.optional<PublicSessionWorktree>("worktree");
//       s.created = r.defaulted<bool>("created", false);  // missing: the default; null: an error
//       return r.finish(std::move(s));
//   }
//
// and then decoded anywhere with `record::decode<PublicSession>(json)`, which returns
// the record or a DecodeError. `decode_record` is found by argument-dependent lookup,
// so it lives in the record's own namespace.
//
// What the reader does:
// - An object: members are matched by exact key; members no field names are ignored.
//   When several members fail, the first failing member in the object's order is
//   reported; when none fails, the first missing required field in declaration order.
// - An array (positional form): element i is the i-th field asked for. A short array
//   gives the remaining fields their defaults (optional fields absent); a missing
//   required field gives "invalid length N, expected struct Name with K elements",
//   an array longer than the field count "invalid length N, expected fewer elements in
//   array". With Positional::exact every field must be present; with
//   Positional::refused an array is a type error like any other non-object.
// - Anything else: "invalid type: {found}, expected struct Name".
//
// Value types understood by decode<T>: std::string ("a string"), bool ("a boolean"),
// unsigned and signed integers ("u32", "u64", "i64", ...), double ("f64"), Json (any
// value), std::vector<T> ("a sequence"), std::map<std::string, T> ("a map"),
// std::optional<T> (null is absent) and every record with a decode_record overload.
// Integer fields take only JSON integers: a fraction or an exponent is an invalid
// type, a value outside the range an invalid value.
//
// Found values are described as "null", "boolean `true`", "integer `-1`",
// "floating point `7.0`", "string \"text\"", "sequence" or "map".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "server/json.hpp"

namespace qarv::server::record {

using json::Json;

struct DecodeError {
    std::string message;
    bool operator==(const DecodeError&) const = default;
};

template <typename T>
using Result = tl::expected<T, DecodeError>;

// Selects a record's decode_record overload.
template <typename T>
struct Tag {};

// --- Error texts -----------------------------------------------------------------

// "null", "boolean `true`", "integer `5`", "floating point `7.0`", "string \"x\"",
// "sequence", "map".
std::string describe(const Json& found);
// A float as the messages show it: every digit written out, at least one decimal
// ("7.0", "1000.0", "18446744073709552000.0", "0.0000001").
std::string float_text(double value);
// A text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view text);

DecodeError invalid_type(const Json& found, std::string_view expected);
DecodeError invalid_value(std::string_view found, std::string_view expected);
DecodeError invalid_length(std::size_t length, std::string_view expected);
DecodeError missing_field(std::string_view key);
DecodeError duplicate_field(std::string_view key);
// "unknown variant `x`, expected `a` or `b`" ("`a`", "one of `a`, `b`, `c`").
DecodeError unknown_variant(std::string_view found, std::initializer_list<std::string_view> expected);

// --- Decoding of values ----------------------------------------------------------

template <typename T>
Result<T> decode(const Json& v);

namespace detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};
template <typename T>
struct IsMap : std::false_type {};
template <typename T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

template <typename T>
std::string integer_name() {
    return std::string(std::is_signed_v<T> ? "i" : "u") + std::to_string(sizeof(T) * 8);
}

template <typename T>
Result<T> decode_integer(const Json& v) {
    using Lim = std::numeric_limits<T>;
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(Lim::max()))
            return tl::unexpected(invalid_value(describe(v), integer_name<T>()));
        return static_cast<T>(n);
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        const bool fits = n >= 0 ? static_cast<std::uint64_t>(n) <= static_cast<std::uint64_t>(Lim::max())
                                 : (std::is_signed_v<T> && n >= static_cast<std::int64_t>(Lim::min()));
        if (!fits) return tl::unexpected(invalid_value(describe(v), integer_name<T>()));
        return static_cast<T>(n);
    }
    return tl::unexpected(invalid_type(v, integer_name<T>()));
}

}  // namespace detail

template <typename T>
Result<T> decode(const Json& v) {
    if constexpr (std::is_same_v<T, Json>) {
        return v;
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!v.is_string()) return tl::unexpected(invalid_type(v, "a string"));
        return v.get_ref<const std::string&>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!v.is_boolean()) return tl::unexpected(invalid_type(v, "a boolean"));
        return v.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        return detail::decode_integer<T>(v);
    } else if constexpr (std::is_same_v<T, double>) {
        if (!v.is_number()) return tl::unexpected(invalid_type(v, "f64"));
        return v.get<double>();
    } else if constexpr (detail::IsOptional<T>::value) {
        if (v.is_null()) return T{};
        auto inner = decode<typename T::value_type>(v);
        if (!inner) return tl::unexpected(std::move(inner.error()));
        return T(std::move(*inner));
    } else if constexpr (detail::IsVector<T>::value) {
        if (!v.is_array()) return tl::unexpected(invalid_type(v, "a sequence"));
        T out;
        out.reserve(v.size());
        for (const auto& item : v) {
            auto one = decode<typename T::value_type>(item);
            if (!one) return tl::unexpected(std::move(one.error()));
            out.push_back(std::move(*one));
        }
        return out;
    } else if constexpr (detail::IsMap<T>::value) {
        if (!v.is_object()) return tl::unexpected(invalid_type(v, "a map"));
        T out;
        for (const auto& [key, item] : v.items()) {
            auto one = decode<typename T::mapped_type>(item);
            if (!one) return tl::unexpected(std::move(one.error()));
            out.insert_or_assign(key, std::move(*one));
        }
        return out;
    } else {
        return decode_record(Tag<T>{}, v);
    }
}

// --- Records ---------------------------------------------------------------------

enum class Positional {
    defaults,  // an array is read by position; a short one gives the remaining defaults
    exact,     // an array is read by position and must hold every field
    refused,   // only an object is accepted
};

class RecordReader {
public:
    // `name` is the record's name as the messages show it ("struct {name}").
    // `first_field` skips leading elements of the positional form (a union's tag).
    RecordReader(const Json& value, std::string_view name, Positional positional = Positional::defaults,
                 std::size_t first_field = 0);

    // A field that must be present; null is a type error unless T is an optional.
    template <typename T>
    T required(std::string_view key) {
        return take<T>(key, Need::required, T{});
    }
    // A field that may be missing or null (both absent).
    template <typename T>
    std::optional<T> optional(std::string_view key) {
        return take<std::optional<T>>(key, Need::optional, std::nullopt);
    }
    // A field with a default for when it is missing; null is a type error.
    template <typename T>
    T defaulted(std::string_view key, T fallback = T{}) {
        return take<T>(key, Need::optional, std::move(fallback));
    }

    // Records an error found by the record's own checks (a bad value of an otherwise
    // well-typed member); it counts as the failure of the member `key`.
    void fail(std::string_view key, DecodeError error);

    bool failed() const { return error_.has_value() || short_ || bad_shape_; }

    // The record, or the error that decided the decode.
    template <typename T>
    Result<T> finish(T record) {
        if (auto e = final_error()) return tl::unexpected(std::move(*e));
        return record;
    }

private:
    enum class Need { required, optional };

    template <typename T>
    T take(std::string_view key, Need need, T fallback) {
        std::size_t position = 0;
        const Json* member = find(key, need, position);
        if (!member) return fallback;
        auto value = decode<T>(*member);
        if (!value) {
            note(position, std::move(value.error()));
            return fallback;
        }
        return std::move(*value);
    }

    const Json* find(std::string_view key, Need need, std::size_t& position);
    void note(std::size_t position, DecodeError error);
    std::optional<DecodeError> final_error() const;

    const Json& value_;
    std::string name_;
    Positional positional_;
    std::size_t first_field_;
    std::size_t fields_ = 0;  // fields asked for so far
    bool bad_shape_ = false;
    bool short_ = false;  // a required field lay beyond the end of the array
    std::optional<DecodeError> error_;
    std::size_t error_position_ = 0;
    std::optional<DecodeError> missing_;
};

// The tag of an internally tagged union: the string member `key` of an object, or the
// first element of the positional form. `name` names the union in type errors
// ("expected internally tagged enum {name}").
Result<std::string> read_tag(const Json& value, std::string_view key, std::string_view name);

}  // namespace qarv::server::record
