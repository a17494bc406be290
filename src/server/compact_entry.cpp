#include "server/compact_entry.hpp"

#include <string>
#include <utility>
#include <vector>

#include "server/compact_sax.hpp"

namespace qarv::server::compact_entry {
namespace {

// Reads one value of write_compact's output into a tree. Any byte it does not
// expect there ends the read (ok_ false), and the caller falls back to the
// general parser.
class CompactReader {
public:
    explicit CompactReader(std::string_view text) : in_(text) {}

    std::optional<Json> read() {
        Json out = value(0);
        if (!ok_ || !in_.at_end()) return std::nullopt;
        return out;
    }

private:
    Json value(std::size_t depth) {
        switch (in_.peek()) {
            case '{': return object(depth);
            case '[': return array(depth);
            case '"': {
                std::string s;
                if (!in_.string(s)) return fail();
                return Json(std::move(s));
            }
            case 't': return in_.word("true") ? Json(true) : fail();
            case 'f': return in_.word("false") ? Json(false) : fail();
            case 'n': return in_.word("null") ? Json(nullptr) : fail();
            default: {
                compact_sax::Scanner::Number n;
                if (!in_.number(n)) return fail();
                switch (n.kind) {
                    case compact_sax::Scanner::Number::Kind::unsigned_integer: return Json(n.u);
                    case compact_sax::Scanner::Number::Kind::integer: return Json(n.i);
                    case compact_sax::Scanner::Number::Kind::floating: break;
                }
                return Json(n.d);
            }
        }
    }

    Json object(std::size_t depth) {
        // The same limit as the general parser: a container opened at depth d
        // needs d + 1 below the limit.
        if (depth + 1 >= json::kMaxDepth) return fail();
        in_.skip();
        Json out = Json::object();
        if (in_.take('}')) return out;
        // Members are gathered with movable keys and moved into the object at
        // their final count: the object's pairs have const keys, so growing it
        // would copy every finished member.
        std::vector<std::pair<std::string, Json>> members;
        while (true) {
            std::string key;
            if (in_.peek() != '"' || !in_.string(key) || !in_.take(':')) return fail();
            for (const auto& m : members)
                if (m.first == key) return fail();  // the general parser's rule for twice-named keys
            Json v = value(depth + 1);
            if (!ok_) return fail();
            members.emplace_back(std::move(key), std::move(v));
            if (in_.take(',')) continue;
            if (!in_.take('}')) return fail();
            auto& target = out.get_ref<Json::object_t&>();
            target.reserve(members.size());
            for (auto& m : members) target.emplace_back(std::move(m.first), std::move(m.second));
            return out;
        }
    }

    Json array(std::size_t depth) {
        if (depth + 1 >= json::kMaxDepth) return fail();
        in_.skip();
        Json out = Json::array();
        if (in_.take(']')) return out;
        auto& items = out.get_ref<Json::array_t&>();
        while (true) {
            items.push_back(value(depth + 1));
            if (!ok_) return fail();
            if (in_.take(',')) continue;
            if (!in_.take(']')) return fail();
            return out;
        }
    }

    Json fail() {
        ok_ = false;
        return Json();
    }

    compact_sax::Scanner in_;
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
