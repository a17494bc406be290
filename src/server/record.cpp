/*
 * Turns a JSON value into a typed record or one error message. A record's decode function puts a
 * RecordReader on the value and asks for its fields one after another; find locates each, note
 * keeps the failure nearest the front of the value, and final_error, reached through finish, picks
 * the error to report. The order of calls matters, because a running field count gives the array
 * positions and the expected length, so finish has to come after the last field. The text helpers
 * build the messages for the reader and for the decode templates.
 */
#include "server/record.hpp"

#include <charconv>
#include <cmath>

namespace qarv::server::record {

std::string float_text(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // point is the number of digits before the decimal point: "15" with point 1 gives "1.5", "1"
    // with point 4 gives "1000.0", and "1" with point -6 gives "0.0000001".
    const auto [negative, digits, point] = json::shortest_digits(value);
    const int len = static_cast<int>(digits.size());
    std::string out = negative ? "-" : "";
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (point >= len) {
        out += digits;
        out.append(static_cast<std::size_t>(point - len), '0');
        out += ".0";
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

std::string quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u{";
                    if (c >= 0x10) out.push_back(kHex[c >> 4]);
                    out.push_back(kHex[c & 0xF]);
                    out.push_back('}');
                } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                           static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
                    // C1 control characters U+0080..U+009F.
                    const auto low = static_cast<unsigned char>(text[i + 1]);
                    out += "\\u{";
                    out.push_back(kHex[low >> 4]);
                    out.push_back(kHex[low & 0xF]);
                    out.push_back('}');
                    ++i;
                } else {
                    // Bytes of other multi-byte characters pass through unchanged, as does a 0xC2
                    // that ends the text.
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            return "null";
        case Json::value_t::boolean:
            return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case Json::value_t::number_integer:
            return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case Json::value_t::number_unsigned:
            // Read as unsigned, since a value above the int64 maximum would not survive the signed
            // branch.
            return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case Json::value_t::number_float:
            return "floating point `" + float_text(v.get<double>()) + "`";
        case Json::value_t::string:
            return "string " + record::quoted(v.get_ref<const std::string&>());
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
    }
    return "null";
}

DecodeError invalid_type(const Json& found, std::string_view expected) {
    return {"invalid type: " + describe(found) + ", expected " + std::string(expected)};
}

DecodeError invalid_value(std::string_view found, std::string_view expected) {
    return {"invalid value: " + std::string(found) + ", expected " + std::string(expected)};
}

DecodeError invalid_length(std::size_t length, std::string_view expected) {
    return {"invalid length " + std::to_string(length) + ", expected " + std::string(expected)};
}

DecodeError missing_field(std::string_view key) { return {"missing field `" + std::string(key) + "`"}; }

DecodeError duplicate_field(std::string_view key) { return {"duplicate field `" + std::string(key) + "`"}; }

DecodeError unknown_variant(std::string_view found, std::initializer_list<std::string_view> expected) {
    std::string text = "unknown variant `" + std::string(found) + "`, expected ";
    const std::size_t n = expected.size();
    if (n == 0) return {text + "there are no variants"};
    if (n == 1) return {text + "`" + std::string(*expected.begin()) + "`"};
    if (n == 2) {
        auto it = expected.begin();
        text += "`" + std::string(it[0]) + "` or `" + std::string(it[1]) + "`";
        return {text};
    }
    text += "one of ";
    bool first = true;
    for (auto name : expected) {
        if (!first) text += ", ";
        first = false;
        text += "`" + std::string(name) + "`";
    }
    return {text};
}

// Only a reference to the value is kept, so it must outlive the reader. A wrong shape is recorded
// rather than thrown: later field calls return their fallbacks and finish reports the error.
RecordReader::RecordReader(const Json& value, std::string_view name, Positional positional, std::size_t first_field)
    : value_(value), name_(name), positional_(positional), first_field_(first_field) {
    const bool array_ok = value.is_array() && positional != Positional::refused;
    if (!value.is_object() && !array_ok) {
        bad_shape_ = true;
        error_ = invalid_type(value, "struct " + name_);
    }
}

const Json* RecordReader::find(std::string_view key, Need need, std::size_t& position) {
    // Counted before any return, so an absent field still moves the next one along. With
    // first_field 1, the second field asked for reads element 2.
    const std::size_t field = fields_++;
    if (bad_shape_) return nullptr;
    if (value_.is_object()) {
        std::size_t index = 0;
        for (const auto& [member_key, member] : value_.items()) {
            if (member_key == key) {
                position = index;
                return &member;
            }
            ++index;
        }
        // Kept apart from error_, so that a member which is present but bad outranks a missing
        // one, whichever was asked for first.
        if (need == Need::required && !missing_) missing_ = missing_field(key);
        return nullptr;
    }
    const std::size_t index = first_field_ + field;
    if (index < value_.size()) {
        position = index;
        return &value_[index];
    }
    // Only a flag is set here, because the message needs the total field count, known once all
    // fields were asked for.
    if (need == Need::required || positional_ == Positional::exact) short_ = true;
    return nullptr;
}

void RecordReader::note(std::size_t position, DecodeError error) {
    // Fields may be asked for in another order than the object's: a failure at position 2 gives
    // way to a later one at position 0. On a tie the first stays.
    if (!error_ || position < error_position_) {
        error_ = std::move(error);
        error_position_ = position;
    }
}

void RecordReader::fail(std::string_view key, DecodeError error) {
    if (bad_shape_) return;
    // Used for an array, or when no member has this key: one past the last element, so a failure
    // noted at a real position wins.
    std::size_t position = value_.size();
    if (value_.is_object()) {
        std::size_t index = 0;
        for (const auto& item : value_.items()) {
            if (item.key() == key) {
                position = index;
                break;
            }
            ++index;
        }
    }
    note(position, std::move(error));
}

std::optional<DecodeError> RecordReader::final_error() const {
    if (error_) return error_;
    if (value_.is_array()) {
        // Leading elements such as a tag are not counted: 3 elements with first_field 1 give 2.
        // The min stops the unsigned subtraction from wrapping when the array is shorter than
        // first_field.
        const std::size_t given = value_.size() - std::min(value_.size(), first_field_);
        if (short_) return invalid_length(given, "struct " + name_ + " with " + std::to_string(fields_) + " elements");
        if (given > fields_) return invalid_length(given, "fewer elements in array");
        return std::nullopt;
    }
    return missing_;
}

Result<std::string> read_tag(const Json& value, std::string_view key, std::string_view name) {
    const Json* tag = nullptr;
    if (value.is_object()) {
        tag = json::member(value, key);
        if (!tag) return tl::unexpected(missing_field(key));
    } else if (value.is_array()) {
        if (value.empty()) return tl::unexpected(missing_field(key));
        // The tag stays in the array, so a record read from the same value needs first_field 1 to
        // skip it.
        tag = &value.front();
    } else {
        return tl::unexpected(invalid_type(value, "internally tagged enum " + std::string(name)));
    }
    if (!tag->is_string()) return tl::unexpected(invalid_type(*tag, "variant identifier"));
    return tag->get<std::string>();
}

}  // namespace qarv::server::record
