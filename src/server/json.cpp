/*
 * Writes JSON values as text and builds them from text. Writing goes through one recursive
 * function that serves both the compact and the indented form, with separate helpers for strings
 * and numbers. Reading is event driven: the parser reports values, keys and container ends to a
 * ValueBuilder, which attaches each one to the innermost open container. The builder keeps a stack
 * of pointers to the open containers, and a key must be reported before the value that belongs to
 * it. Failures come back as an error text.
 */
#include "server/json.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "common/utf8.hpp"
#include "server/tree_sax.hpp"

namespace qarv::server::json {

namespace {

constexpr char kHex[] = "0123456789abcdef";


// An indent of 0 selects the compact form: no line breaks and no blank after a colon. level is the
// depth of the value being written; its children go one level deeper and its closing bracket
// returns to its own. With indent 2, a number inside an array inside the root object is preceded
// by 4 blanks.
void write_value(const Json& v, std::string& out, int indent, int level);

void newline(std::string& out, int indent, int level) {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(indent) * static_cast<std::size_t>(level), ' ');
}

void write_value(const Json& v, std::string& out, int indent, int level) {
    switch (v.type()) {
        case Json::value_t::null:
        case Json::value_t::discarded:
            out += "null";
            return;
        case Json::value_t::boolean:
            out += v.get_ref<const Json::boolean_t&>() ? "true" : "false";
            return;
        case Json::value_t::number_integer: {
            // A 64-bit integer needs at most 20 characters, sign included, so to_chars cannot run
            // out of room and its error code is not examined.
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const Json::number_integer_t&>());
            out.append(buf, r.ptr);
            return;
        }
        case Json::value_t::number_unsigned: {
            char buf[24];
            auto r = std::to_chars(buf, buf + sizeof buf, v.get_ref<const Json::number_unsigned_t&>());
            out.append(buf, r.ptr);
            return;
        }
        case Json::value_t::number_float:
            write_number(v.get_ref<const Json::number_float_t&>(), out);
            return;
        case Json::value_t::string:
            write_string(v.get_ref<const Json::string_t&>(), out);
            return;
        case Json::value_t::binary: {
            // JSON held as its compact text (never produced by parsing) is written
            // as that text.
            const std::string_view text = v.get_binary().view();
            // The compact form can copy the text without parsing it. The indented form needs the
            // tree, so that the nested lines start from the current level.
            if (!indent) {
                out += text;
            } else if (auto tree = parse(text)) {
                write_value(*tree, out, indent, level);
            }
            return;
        }
        case Json::value_t::array: {
            // Empty containers return early; otherwise the indented form would put a line break
            // between the brackets.
            if (v.empty()) {
                out += "[]";
                return;
            }
            out.push_back('[');
            bool first = true;
            for (const auto& item : v) {
                if (!first) out.push_back(',');
                first = false;
                if (indent) newline(out, indent, level + 1);
                write_value(item, out, indent, level + 1);
            }
            if (indent) newline(out, indent, level);
            out.push_back(']');
            return;
        }
        case Json::value_t::object: {
            if (v.empty()) {
                out += "{}";
                return;
            }
            out.push_back('{');
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out.push_back(',');
                first = false;
                if (indent) newline(out, indent, level + 1);
                write_string(key, out);
                out.push_back(':');
                if (indent) out.push_back(' ');
                write_value(item, out, indent, level + 1);
            }
            if (indent) newline(out, indent, level);
            out.push_back('}');
            return;
        }
    }
}

// Parser events for `parse`: everything goes into one ValueBuilder.
struct WholeTextSax : TreeSax {
    std::string error;

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // If the root value was already complete, the parser stumbled over something after it, as
        // in "1 2". Returning false ends the parse.
        error = builder.done() ? "trailing characters" : parse_error_text(e);
        return false;
    }
};

}  // namespace

void write_string(std::string_view s, std::string& out) {
    // Room for the quotes and the text; it suffices when nothing has to be escaped or replaced.
    out.reserve(out.size() + s.size() + 2);
    out.push_back('"');
    std::size_t i = 0;
    while (i < s.size()) {
        // Copy the longest run that needs no attention in one go.
        std::size_t run = i;
        while (run < s.size()) {
            const auto c = static_cast<unsigned char>(s[run]);
            if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
            ++run;
        }
        out.append(s.data() + i, run - i);
        i = run;
        if (i == s.size()) break;
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            // Valid sequences are copied unescaped, invalid bytes are replaced, so the output is
            // valid UTF-8 whatever the input. Advancing by d.len in both cases resumes after the
            // part just handled.
            const utf8::Decoded d = utf8::decode(s, i);
            if (d.valid)
                out.append(s.data() + i, d.len);
            else
                out += utf8::kReplacementText;
            i += d.len;
            continue;
        }
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0xF]);
        }
        ++i;
    }
    out.push_back('"');
}

// The value equals 0.DIGITS times ten to the power of point: 1234.5 gives "12345" with point 4,
// and 0.00125 gives "125" with point -2. The argument must be finite, because the text of infinity
// or NaN has no exponent to find; write_number checks this first.
ShortestDigits shortest_digits(double value) {
    // Shortest round-trip digits in scientific form: "-d.ddde[+-]xx".
    char buf[40];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    ShortestDigits out;
    out.negative = sci.front() == '-';
    if (out.negative) sci.remove_prefix(1);
    const auto e_pos = sci.find('e');
    out.digits.push_back(sci[0]);
    // A single digit has no decimal point, as in "1e+22", where e_pos is 1 and there is nothing
    // more to copy.
    if (e_pos > 1) out.digits.append(sci.substr(2, e_pos - 2));
    int exp10 = 0;
    // from_chars accepts a minus sign but not a plus, so a '+' is skipped by hand.
    std::from_chars(sci.data() + e_pos + (sci[e_pos + 1] == '+' ? 2 : 1), sci.data() + sci.size(), exp10);
    out.point = exp10 + 1;
    return out;
}

void write_number(double value, std::string& out) {
    // JSON has no notation for infinity or NaN.
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    const auto [negative, digits, point] = shortest_digits(value);
    const int len = static_cast<int>(digits.size());
    if (negative) out.push_back('-');
    // Whole numbers: pad with zeros up to the decimal point and add ".0", so that the text still
    // reads as a floating-point number. 1500 has digits "15" and point 4 and becomes "1500.0";
    // zero becomes "0.0".
    if (len <= point && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - len), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    } else if (-5 < point && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out.push_back(digits[0]);
        if (len > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        // The exponent belongs to a number with one digit before the decimal point, hence one less
        // than point. At the upper end 1e15 is still written in full and 1e16 takes this form.
        out += std::to_string(point - 1);
    }
}

void write_compact(const Json& value, std::string& out) { write_value(value, out, 0, 0); }

std::string to_compact(const Json& value) {
    std::string out;
    write_value(value, out, 0, 0);
    return out;
}

std::string to_pretty(const Json& value) {
    std::string out;
    write_value(value, out, 2, 0);
    return out;
}

std::string to_valid_utf8(std::string_view s) { return utf8::to_valid(s); }

// Returns null for a missing key and for a value that is not an object. A member holding JSON null
// still gives a pointer, so callers can tell the two apart. The pointer refers into the object and
// is good only while that stays unchanged.
const Json* member(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    // The members themselves, not items(): its proxy costs more than the
    // comparisons on every one of the many lookups per history entry.
    for (const auto& [name, value] : object.get_ref<const Json::object_t&>()) {
        if (name == key) return &value;
    }
    return nullptr;
}

std::string parse_error_text(const std::exception& error) {
    std::string_view text = error.what();
    // Drops the library's bracketed prefix, such as "[json.exception.parse_error.101] ", and keeps
    // the message after it.
    if (text.starts_with("[json.exception.")) {
        const auto end = text.find("] ");
        if (end != std::string_view::npos) text.remove_prefix(end + 2);
    }
    return std::string(text);
}

tl::expected<Json, std::string> parse(std::string_view text) {
    WholeTextSax sax;
    const auto ok = sax_parse(text, sax);
    // Three ways to fail: sax_parse reports an error itself, the parser rejects the text and
    // parse_error has stored a message, or the builder stopped the parse, as open does at the
    // depth limit, and holds the message.
    if (!ok) return tl::unexpected(ok.error());
    if (!*ok) {
        if (!sax.error.empty()) return tl::unexpected(std::move(sax.error));
        return tl::unexpected(sax.builder.error());
    }
    return sax.builder.take();
}

// With no container open the value is the whole document. Otherwise it goes into the innermost
// one, under the pending key for an object or at the end for an array.
bool ValueBuilder::put(Json&& v) {
    if (stack_.empty()) {
        root_ = std::move(v);
        done_ = true;
        return true;
    }
    Json& top = *stack_.back();
    if (top.is_object()) {
        object_slot(top) = std::move(v);
    } else {
        top.get_ref<Json::array_t&>().push_back(std::move(v));
    }
    return true;
}

// The member slot for the pending key: the existing one when the key repeats (its
// first position, its last value), else a new member at the end.
Json& ValueBuilder::object_slot(Json& object) {
    auto& members = object.get_ref<Json::object_t&>();
    for (auto& member : members) {
        if (member.first == pending_key_) {
            repeated_key_ = true;
            return member.second;
        }
    }
    if (members.size() == members.capacity()) {
        // The members are pairs with a const key, which a vector can only copy
        // when it grows: that would copy every finished subtree. Grow by hand,
        // moving the values (keys are short and copied).
        Json::object_t grown;
        grown.reserve(members.empty() ? 1 : members.size() * 2);
        for (auto& member : members) grown.emplace_back(member.first, std::move(member.second));
        // Only closed values are moved here. The containers on the stack are this object and its
        // ancestors, none of them stored in this vector, so the stack's pointers stay valid.
        members.swap(grown);
    }
    // Cannot reallocate after the growth step above. The null is a placeholder that the caller
    // overwrites at once.
    members.emplace_back(std::move(pending_key_), nullptr);
    return members.back().second;
}

bool ValueBuilder::open(Json&& container) {
    // Counts the depth the new container would have, including base_depth_, and refuses it on
    // reaching kMaxDepth. This also bounds the recursion of write_value over a parsed tree.
    if (base_depth_ + stack_.size() + 1 >= kMaxDepth) {
        error_ = "recursion limit exceeded";
        return false;
    }
    if (stack_.empty()) {
        root_ = std::move(container);
        stack_.push_back(&root_);
        return true;
    }
    Json& top = *stack_.back();
    Json* child;
    if (top.is_object()) {
        Json& slot = object_slot(top);
        // For a repeated key this replaces the earlier value entirely; the two containers are not
        // merged.
        slot = std::move(container);
        child = &slot;
    } else {
        auto& items = top.get_ref<Json::array_t&>();
        items.push_back(std::move(container));
        child = &items.back();
    }
    stack_.push_back(child);
    return true;
}

bool ValueBuilder::key(std::string& k) {
    // Held until the next put or open asks for its slot. The string is moved out of the caller's
    // variable.
    pending_key_ = std::move(k);
    return true;
}

bool ValueBuilder::end_container() {
    stack_.pop_back();
    // Closing the outermost container completes the document, which is how parse_error recognises
    // trailing text.
    if (stack_.empty()) done_ = true;
    return true;
}

}  // namespace qarv::server::json
