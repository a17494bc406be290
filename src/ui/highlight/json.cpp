/*
 * Parses JSON text by recursive descent into a tree of values, checking syntax and UTF-8 on the
 * way. The text is first moved into a shared Document, and the parser then walks it with raw
 * pointers. Strings end up as views into that text or, once an escape appears, into strings the
 * Document holds beside it. When an object closes, its repeated keys are folded and a larger one
 * gets a sorted index, which lookups search by bisection. A failure returns false up through the
 * recursion and becomes a null result.
 */
#include "ui/highlight/json.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>

#include "common/utf8.hpp"
#include "tui/unicode.hpp"

namespace qarv::ui::highlight::json {

namespace {

// Bounds the recursion, and so the stack used. The outermost bracket is depth 1, so 256 nested
// brackets parse and a 257th fails the document.
constexpr int kMaxDepth = 256;
// The count is taken before repeated keys are folded: nine members that fold to eight still get an
// index.
constexpr std::size_t kIndexedMembers = 8;

// Views in the tree point into `text` and `decoded`, so a Value copied out of the tree must not
// outlive its Document.
struct Document {
    std::string text;
    // A deque leaves its elements in place as it grows. In a vector, growth would move short
    // strings along with their inline buffers, and views of them would dangle.
    std::deque<std::string> decoded;
    Value root;
};

// The length of the well-formed UTF-8 sequence at `p`, or 0.
std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
    const utf8::Decoded d = utf8::decode(std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)));
    return d.valid && d.len > 1 ? d.len : 0;
}

}  // namespace

// Kept out of the unnamed namespace because Value befriends json::Parser; a class of that name
// inside it would be a different one, without access.
class Parser {
public:
    Parser(Document& doc) : doc_(doc), p_(doc.text.data()), end_(doc.text.data() + doc.text.size()) {}

    bool run() {
        // Empty or blank text fails here, since value() needs at least one byte.
        if (!value(doc_.root, 0)) return false;
        skip_space();
        return p_ == end_;
    }

private:
    void skip_space() {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
    }

    // Does not look at what follows the word: in "truex" the "true" is taken, and the caller then
    // fails on the "x".
    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
        p_ += word.size();
        return true;
    }

    // Picks the kind of value from its first byte. The type is set before the rest is checked, so
    // a failure leaves a half-filled value; parse() then drops the whole document.
    bool value(Value& v, int depth) {
        skip_space();
        if (p_ == end_) return false;
        switch (*p_) {
            case '{': return object(v, depth + 1);
            case '[': return array(v, depth + 1);
            case '"': v.type_ = Value::Type::String; return string(v.text_);
            case 't': v.type_ = Value::Type::Bool; v.boolean_ = true; return literal("true");
            case 'f': v.type_ = Value::Type::Bool; v.boolean_ = false; return literal("false");
            case 'n': v.type_ = Value::Type::Null; return literal("null");
            default: return number(v);
        }
    }

    // Walks the JSON number syntax itself before converting, because from_chars is laxer and takes
    // forms such as "1." or "inf".
    bool number(Value& v) {
        const char* start = p_;
        auto digits = [&] {
            const char* d = p_;
            while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
            return p_ > d;
        };
        if (p_ < end_ && *p_ == '-') ++p_;
        // A leading zero stands alone: "012" stops after the 0, and the caller fails on the "1".
        if (p_ < end_ && *p_ == '0') {
            ++p_;
        } else if (!digits()) {
            return false;
        }
        if (p_ < end_ && *p_ == '.') {
            ++p_;
            if (!digits()) return false;
        }
        if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
            ++p_;
            if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (!digits()) return false;
        }
        v.type_ = Value::Type::Number;
        auto [ptr, ec] = std::from_chars(start, p_, v.number_);
        // A number a double cannot hold, such as 1e400, fails the whole document.
        if (ec == std::errc::result_out_of_range) return false;
        return ec == std::errc() && ptr == p_;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool hex4(std::uint32_t& out) {
        if (end_ - p_ < 4) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex(p_[i]);
            if (h < 0) return false;
            out = (out << 4) | static_cast<std::uint32_t>(h);
        }
        p_ += 4;
        return true;
    }

    // Bytes a string takes as they stand: ASCII but for '"', '\\' and controls.
    static constexpr std::array<bool, 256> kPlain = [] {
        std::array<bool, 256> t{};
        for (int c = 0x20; c < 0x80; ++c) t[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
        return t;
    }();

    // At the opening quote.
    bool string(std::string_view& out) {
        ++p_;
        const char* start = p_;
        // Stays null until the first escape; a string without one is never copied.
        std::string* decoded = nullptr;
        for (;;) {
            // A run of plain ASCII, taken whole.
            const char* run = p_;
            while (p_ < end_ && kPlain[static_cast<unsigned char>(*p_)]) ++p_;
            if (decoded && p_ > run) decoded->append(run, p_);
            if (p_ == end_) return false;
            auto c = static_cast<unsigned char>(*p_);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c >= 0x80) {
                std::size_t n = utf8_length(reinterpret_cast<const unsigned char*>(p_),
                                            reinterpret_cast<const unsigned char*>(end_));
                if (n == 0) return false;
                if (decoded) decoded->append(p_, n);
                p_ += n;
                continue;
            }
            // At the first escape, what was read since the opening quote is copied; later runs and
            // sequences are appended to it. For ab\n that is "ab", then the newline.
            if (!decoded) decoded = &doc_.decoded.emplace_back(start, p_);
            ++p_;
            if (p_ == end_) return false;
            char e = *p_++;
            switch (e) {
                case '"': *decoded += '"'; break;
                case '\\': *decoded += '\\'; break;
                case '/': *decoded += '/'; break;
                case 'b': *decoded += '\b'; break;
                case 'f': *decoded += '\f'; break;
                case 'n': *decoded += '\n'; break;
                case 'r': *decoded += '\r'; break;
                case 't': *decoded += '\t'; break;
                case 'u': {
                    std::uint32_t cp;
                    if (!hex4(cp)) return false;
                    // A low surrogate is valid only after a high one, which the next branch reads
                    // as a pair.
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low;
                        if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return false;
                        p_ += 2;
                        if (!hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    tui::append_utf8(*decoded, static_cast<char32_t>(cp));
                    break;
                }
                default: return false;
            }
        }
        // The view is taken only after the last append, as appending may reallocate the string.
        out = decoded ? std::string_view(*decoded) : std::string_view(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return true;
    }

    // The items of an array or an object, from its opening bracket to `close`.
    template <class Item>
    bool items(char close, Item item) {
        ++p_;
        skip_space();
        if (p_ < end_ && *p_ == close) {
            ++p_;
            return true;
        }
        for (;;) {
            // After a comma another item must follow, so "[1,]" fails here on the bracket.
            if (!item()) return false;
            skip_space();
            if (p_ == end_) return false;
            if (*p_ == ',') {
                ++p_;
                continue;
            }
            if (*p_ != close) return false;
            ++p_;
            return true;
        }
    }

    bool array(Value& v, int depth) {
        if (depth > kMaxDepth) return false;
        v.type_ = Value::Type::Array;
        // The child is parsed in place. Its reference holds meanwhile, since this array grows
        // again only once the child is done.
        return items(']', [&] { return value(v.members_.emplace_back().value, depth); });
    }

    bool object(Value& v, int depth) {
        if (depth > kMaxDepth) return false;
        v.type_ = Value::Type::Object;
        bool ok = items('}', [&] {
            skip_space();
            if (p_ == end_ || *p_ != '"') return false;
            Member& m = v.members_.emplace_back();
            if (!string(m.key)) return false;
            skip_space();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            return value(m.value, depth);
        });
        if (!ok) return false;
        // Must wait for the last member: the index holds positions in `members_`, which later
        // additions or removals would upset.
        finish(v);
        return true;
    }

    // Folds keys given twice and indexes a large object.
    static void finish(Value& v) {
        auto& ms = v.members_;
        if (ms.size() <= kIndexedMembers) {
            for (std::size_t i = 1; i < ms.size(); ++i) {
                for (std::size_t j = 0; j < i; ++j) {
                    if (ms[j].key == ms[i].key) {
                        // With a:1, b:2, a:3, the first a takes 3 and the third member goes,
                        // leaving a:3, b:2.
                        ms[j].value = std::move(ms[i].value);
                        ms.erase(ms.begin() + static_cast<std::ptrdiff_t>(i));
                        // Erasing moves the next member into position i, so i steps back to have
                        // it checked too.
                        --i;
                        break;
                    }
                }
            }
            return;
        }
        std::vector<std::uint32_t> order(ms.size());
        for (std::size_t i = 0; i < ms.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
        // Stability keeps equal keys in file order, so in each run of them the first index is the
        // first place and the last index the last value.
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return ms[a].key < ms[b].key; });
        bool twice = false;
        for (std::size_t i = 1; i < order.size(); ++i) twice = twice || ms[order[i]].key == ms[order[i - 1]].key;
        if (twice) {
            // The first place of each key takes its last value; the others go.
            std::vector<bool> drop(ms.size(), false);
            for (std::size_t i = 0; i < order.size();) {
                std::size_t j = i;
                while (j + 1 < order.size() && ms[order[j + 1]].key == ms[order[i]].key) ++j;
                if (j > i) {
                    // For a key at 2, 5 and 7, member 2 takes the value of 7, and 5 and 7 are
                    // dropped.
                    ms[order[i]].value = std::move(ms[order[j]].value);
                    for (std::size_t k = i + 1; k <= j; ++k) drop[order[k]] = true;
                }
                i = j + 1;
            }
            std::vector<Member> kept;
            kept.reserve(ms.size());
            for (std::size_t i = 0; i < ms.size(); ++i) {
                if (!drop[i]) kept.push_back(std::move(ms[i]));
            }
            ms = std::move(kept);
            // Dropping members shifted the positions, so the index is made anew; with keys now
            // unique, a plain sort is enough.
            order.resize(ms.size());
            for (std::size_t i = 0; i < ms.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
            std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) { return ms[a].key < ms[b].key; });
        }
        v.order_ = std::move(order);
    }

    Document& doc_;
    const char* p_;
    const char* end_;
};

const Value* Value::find(std::string_view key) const {
    // Array elements have empty keys, so without this check an empty key would find an array's
    // first element.
    if (type_ != Type::Object) return nullptr;
    // No index means an object small enough to scan, or an empty one.
    if (order_.empty()) {
        for (const Member& m : members_) {
            if (m.key == key) return &m.value;
        }
        return nullptr;
    }
    auto it = std::lower_bound(order_.begin(), order_.end(), key,
                               [&](std::uint32_t i, std::string_view k) { return members_[i].key < k; });
    // The bisection gives the first key not less than the one sought, which may be a different
    // key.
    if (it == order_.end() || members_[*it].key != key) return nullptr;
    return &members_[*it].value;
}

std::shared_ptr<const Value> parse(std::string text) {
    auto doc = std::make_shared<Document>();
    doc->text = std::move(text);
    Parser parser(*doc);
    if (!parser.run()) return nullptr;
    // Shares ownership of the Document while pointing at its root, so holding the root keeps the
    // text and decoded strings alive.
    return std::shared_ptr<const Value>(doc, &doc->root);
}

}  // namespace qarv::ui::highlight::json
