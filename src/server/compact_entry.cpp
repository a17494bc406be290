#include "server/compact_entry.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/utf8.hpp"

namespace qarv::server::compact_entry {
namespace {

// Reads one value of write_compact's output. Any byte it does not expect there
// ends the read (ok_ false), and the caller falls back to the general parser.
class CompactReader {
public:
    explicit CompactReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    std::optional<Json> read() {
        Json out = value(0);
        if (!ok_ || p_ != end_) return std::nullopt;
        return out;
    }

private:
    Json value(std::size_t depth) {
        if (p_ == end_) return fail();
        switch (*p_) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': {
                std::string s;
                if (!string(s)) return fail();
                return Json(std::move(s));
            }
            case 't': return word("true", Json(true));
            case 'f': return word("false", Json(false));
            case 'n': return word("null", Json(nullptr));
            default: return number();
        }
    }

    Json object(std::size_t depth) {
        // The same limit as the general parser: a container opened at depth d
        // needs d + 1 below the limit.
        if (depth + 1 >= json::kMaxDepth) return fail();
        ++p_;
        Json out = Json::object();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            return out;
        }
        // Members are gathered with movable keys and moved into the object at
        // their final count: the object's pairs have const keys, so growing it
        // would copy every finished member.
        std::vector<std::pair<std::string, Json>> members;
        while (ok_) {
            std::string key;
            if (p_ == end_ || *p_ != '"' || !string(key) || p_ == end_ || *p_ != ':') return fail();
            for (const auto& m : members)
                if (m.first == key) return fail();  // the general parser's rule for twice-named keys
            ++p_;
            Json v = value(depth + 1);
            if (!ok_) break;
            members.emplace_back(std::move(key), std::move(v));
            if (p_ == end_) return fail();
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != '}') return fail();
            ++p_;
            auto& target = out.get_ref<Json::object_t&>();
            target.reserve(members.size());
            for (auto& m : members) target.emplace_back(std::move(m.first), std::move(m.second));
            return out;
        }
        return fail();
    }

    Json array(std::size_t depth) {
        if (depth + 1 >= json::kMaxDepth) return fail();
        ++p_;
        Json out = Json::array();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            return out;
        }
        auto& items = out.get_ref<Json::array_t&>();
        while (ok_) {
            items.push_back(value(depth + 1));
            if (!ok_ || p_ == end_) return fail();
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != ']') return fail();
            ++p_;
            return out;
        }
        return fail();
    }

    // A string at p_ (its opening quote), with the escapes write_string makes.
    bool string(std::string& out) {
        ++p_;
        bool wide = false;
        while (true) {
            const char* run = p_;
            while (p_ != end_) {
                const auto c = static_cast<unsigned char>(*p_);
                if (c == '"' || c == '\\' || c < 0x20) break;
                wide |= c >= 0x80;
                ++p_;
            }
            out.append(run, p_);
            if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
            if (*p_ == '"') {
                ++p_;
                return !wide || utf8::is_valid(out);
            }
            if (end_ - p_ < 2) return false;
            const char e = p_[1];
            p_ += 2;
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    // Only the control characters, which write_string spells with four hex digits.
                    if (end_ - p_ < 4 || p_[0] != '0' || p_[1] != '0') return false;
                    unsigned v = 0;
                    const auto r = std::from_chars(p_ + 2, p_ + 4, v, 16);
                    if (r.ptr != p_ + 4 || v >= 0x20) return false;
                    out.push_back(static_cast<char>(v));
                    p_ += 4;
                    break;
                }
                default: return false;
            }
        }
    }

    Json word(std::string_view w, Json v) {
        if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return fail();
        p_ += w.size();
        return v;
    }

    // A number as the general parser reads it: an integer token is an unsigned or
    // (with a minus) a signed integer while it fits, any other a double.
    Json number() {
        const char* start = p_;
        if (p_ != end_ && *p_ == '-') ++p_;
        const char* digits = p_;
        while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
        if (p_ == digits || (*digits == '0' && p_ - digits > 1)) return fail();
        bool integral = true;
        if (p_ != end_ && *p_ == '.') {
            integral = false;
            const char* frac = ++p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == frac) return fail();
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            integral = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            const char* exp = p_;
            while (p_ != end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            if (p_ == exp) return fail();
        }
        if (integral) {
            if (*start == '-') {
                Json::number_integer_t v = 0;
                const auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return Json(v);
            } else {
                Json::number_unsigned_t v = 0;
                const auto r = std::from_chars(start, p_, v);
                if (r.ec == std::errc() && r.ptr == p_) return Json(v);
            }
        }
        // Correctly rounded, as strtod is.
        double d = 0;
        const auto r = std::from_chars(start, p_, d);
        if (r.ptr != p_ || r.ec != std::errc()) return fail();
        return Json(d);
    }

    Json fail() {
        ok_ = false;
        return Json();
    }

    const char* p_;
    const char* end_;
    bool ok_ = true;
};

}  // namespace

std::optional<Json> parse_text(std::string_view text) { return CompactReader(text).read(); }

Json make(std::string_view text) {
    Json::binary_t::container_type bytes(text.begin(), text.end());
    return Json::binary(std::move(bytes), kSubtype);
}

std::optional<std::string_view> text_of(const Json& item) {
    if (!item.is_binary()) return std::nullopt;
    const auto& bytes = item.get_ref<const Json::binary_t&>();
    if (!bytes.has_subtype() || bytes.subtype() != kSubtype) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Json tree_of(const Json& item) {
    auto text = text_of(item);
    if (!text) return item;
    // The text is write_compact's output of a value the reader built within its
    // depth limit, so it parses.
    if (auto fast = parse_text(*text)) return std::move(*fast);
    auto parsed = json::parse(*text);
    return parsed ? std::move(*parsed) : Json();
}

}  // namespace qarv::server::compact_entry
