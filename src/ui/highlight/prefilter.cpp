// The pattern reader: follows a pattern's source piece by piece to tell
// which bytes its matches begin with and need, what must come before them,
// and the pairs of bytes they open with; the prefix automaton is built on
// the way (prefilter_automaton.hpp).
#include "ui/highlight/prefilter.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "ui/highlight/prefilter_automaton.hpp"
#include "ui/highlight/prefilter_bytes.hpp"

namespace qarv::ui::highlight::prefilter {

ByteSet ByteSet::all() { return ~ByteSet{}; }

ByteSet ByteSet::of(std::string_view text) {
    ByteSet out;
    for (char c : text) out.add(static_cast<unsigned char>(c));
    return out;
}

namespace {

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Bytes that begin a character other than ASCII, and their continuations.
ByteSet high() {
    static const ByteSet s = range(0x80, 0xFF);
    return s;
}
ByteSet hex_digits() {
    ByteSet s = digits();
    s |= range('a', 'f');
    s |= range('A', 'F');
    return s;
}
ByteSet spaces(bool with_vertical_tab) {
    ByteSet s;
    for (char c : {' ', '\t', '\n', '\f', '\r'}) s.add(static_cast<unsigned char>(c));
    if (with_vertical_tab) s.add('\v');
    return s;
}
ByteSet ascii() {
    static const ByteSet s = range(0, 0x7F);
    return s;
}

// Under case folding: the other case of every ASCII letter, and anything
// beyond ASCII (some characters fold to ASCII letters and back).
ByteSet folded(ByteSet s) {
    ByteSet out = s;
    for (unsigned c = 'a'; c <= 'z'; ++c) {
        if (s.has(static_cast<unsigned char>(c)) || s.has(static_cast<unsigned char>(c - 32))) {
            out.add(static_cast<unsigned char>(c));
            out.add(static_cast<unsigned char>(c - 32));
        }
    }
    out |= high();
    return out;
}

// Pairs of bytes: a union of products of two sets, or any pair at all.
class Pairs {
public:
    static Pairs any() { return Pairs(); }
    static Pairs none() {
        Pairs p;
        p.any_ = false;
        return p;
    }
    bool is_any() const { return any_; }
    const std::vector<BytePair>& products() const { return products_; }

    void add(const ByteSet& a, const ByteSet& b) {
        if (any_ || a.empty() || b.empty()) return;
        if (a == ByteSet::all() && b == ByteSet::all()) {
            *this = any();
            return;
        }
        for (BytePair& r : products_) {
            if (r.first == a) {
                r.second |= b;
                return;
            }
            if (r.second == b) {
                r.first |= a;
                return;
            }
        }
        if (products_.size() == kMost) {
            // Too many to keep: the smallest product that holds them all.
            BytePair hull{a, b};
            for (const BytePair& r : products_) {
                hull.first |= r.first;
                hull.second |= r.second;
            }
            products_.clear();
            add(hull.first, hull.second);
            return;
        }
        products_.push_back({a, b});
    }
    void add(const Pairs& o) {
        if (o.any_) {
            *this = any();
            return;
        }
        for (const BytePair& r : o.products_) add(r.first, r.second);
    }
    // Pairs in both; or, when that takes long to tell, in the shorter.
    Pairs both(const Pairs& o) const {
        if (any_) return o;
        if (o.any_) return *this;
        if (products_.size() * o.products_.size() > kMost) return products_.size() < o.products_.size() ? *this : o;
        Pairs out = none();
        for (const BytePair& r : products_) {
            for (const BytePair& q : o.products_) out.add(r.first & q.first, r.second & q.second);
        }
        return out;
    }

private:
    static constexpr std::size_t kMost = 24;
    bool any_ = true;
    std::vector<BytePair> products_;
};

// What a class item may match (`over`) and surely matches (`under`, ASCII
// only), so that a negated class can be bounded from above as well.
struct Bounds {
    ByteSet over;
    ByteSet under;
    Bounds& operator|=(const Bounds& o) {
        over |= o.over;
        under |= o.under;
        return *this;
    }
};

}  // namespace

namespace {

class Reader {
public:
    Reader(std::string_view p, PrefixBuilder& prefix) : p_(p), prefix_(prefix) { prefix_.reset(); }

    Filter run() {
        Node n = alternation(Flags{});
        if (failed_ || i_ != p_.size()) return {};
        Filter out;
        out.read = true;
        ByteSet s = n.start();
        if (s != ByteSet::all()) out.first = s;
        out.needs = n.needs;
        if (n.before != ByteSet::all()) out.before = n.before;
        out.boundary = n.boundary;
        // Pairs that tell no more than the first byte are left out, as are
        // those of bytes beyond ASCII (never stepped over).
        out.prefix = prefix_.finish(n.frag);
        Pairs pairs = text_pairs(n);
        for (const BytePair& p : pairs.products()) {
            if (p.second != ByteSet::all() && (p.first & ascii()) != ByteSet{}) {
                out.pairs = pairs.products();
                break;
            }
        }
        return out;
    }

private:
    struct Flags {
        bool ignore_case = false;
        bool extended = false;
        // Whether the piece may take the first bytes of a match (or those at
        // its place, in a lookahead there): only then are pairs followed.
        bool lead = true;
        // Whether what it takes may be read by the prefix automaton: not in
        // lookbehinds and negative lookaheads, nor where none can reach it.
        bool opens = true;
    };
    // What a piece may match: the bytes it begins with when it takes any
    // text; whether it can take none, and then what the byte at its place
    // must be (all bytes: anything, also the end of the text).
    struct Node {
        ByteSet first;
        bool nullable = true;
        ByteSet empty_at = ByteSet::all();
        ByteSet needs;  // bytes every match needs at or after its place
        ByteSet last;   // the bytes it ends with when it takes any text
        bool zero_width = true;  // never takes text
        // What its place requires of the text before it: the byte there (all
        // bytes: anything, also the start of the text), and a word boundary.
        ByteSet before = ByteSet::all();
        bool boundary = false;
        // Whether it takes exactly one character, and then the ASCII bytes
        // that surely are one it takes.
        bool single = false;
        ByteSet under;
        // The first two bytes of the text at its place: those of matches
        // taking two bytes or more; the first of those taking one, with what
        // the byte after it must be; and what the two must be for a match
        // taking none.
        Pairs two = Pairs::none();
        ByteSet one_byte;
        ByteSet after_one;
        Pairs at_empty = Pairs::any();
        // What the text it takes opens with.
        PrefixBuilder::Frag frag;
        // The bytes a match at a place requires there.
        ByteSet start() const {
            ByteSet s = first;
            if (nullable) s |= empty_at;
            return s;
        }
    };

    // The first two bytes of the text where a match of `n` begins.
    static Pairs text_pairs(const Node& n) {
        Pairs out = n.two;
        out.add(n.one_byte, n.after_one);
        if (n.nullable) out.add(n.at_empty);
        return out;
    }

    bool at_end() const { return i_ >= p_.size(); }
    char peek(std::size_t ahead = 0) const { return i_ + ahead < p_.size() ? p_[i_ + ahead] : '\0'; }
    Node fail() {
        failed_ = true;
        i_ = p_.size();
        return {};
    }

    // Whitespace and comments of the extended form.
    void skip_ignored(const Flags& f) {
        while (f.extended && !at_end()) {
            char c = p_[i_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++i_;
            } else if (c == '#') {
                while (!at_end() && p_[i_] != '\n') ++i_;
            } else {
                break;
            }
        }
    }

    // Up to the ")" that closes the enclosing group, which is left in place.
    Node alternation(Flags f) {
        Node out;
        out.nullable = false;
        out.empty_at = ByteSet{};
        out.before = ByteSet{};
        out.after_one = ByteSet{};
        out.at_empty = Pairs::none();
        bool first = true;
        for (;;) {
            Node s = sequence(f);
            if (f.lead) {
                out.two.add(s.two);
                out.one_byte |= s.one_byte;
                out.after_one |= s.after_one;
                if (s.nullable) out.at_empty.add(s.at_empty);
            }
            out.frag = first ? std::move(s.frag) : prefix_.either(out.frag, s.frag);
            out.needs = first ? s.needs : out.needs & s.needs;
            out.boundary = first ? s.boundary : out.boundary && s.boundary;
            out.single = first ? s.single : out.single && s.single;
            out.under |= s.under;
            first = false;
            out.first |= s.first;
            out.last |= s.last;
            out.zero_width = out.zero_width && s.zero_width;
            out.before |= s.before;
            if (s.nullable) {
                out.nullable = true;
                out.empty_at |= s.empty_at;
            }
            if (failed_) return out;
            if (peek() != '|' || at_end()) break;
            ++i_;
        }
        return out;
    }

    Node sequence(const Flags& f) {
        Node seq;
        int pieces = 0;
        for (;;) {
            skip_ignored(f);
            if (at_end() || failed_ || peek() == '|' || peek() == ')') break;
            Flags ef = f;
            ef.lead = f.lead && seq.nullable;
            ef.opens = f.opens && (seq.frag.empty || !seq.frag.outs.empty());
            Node e = atom(ef);
            if (failed_) break;
            quantifiers(ef, e);
            seq.frag = prefix_.then(std::move(seq.frag), std::move(e.frag));
            if (f.lead) {
                // One byte taken and then e's first, or none and then e's two.
                seq.two.add(seq.one_byte, seq.after_one & e.first);
                ByteSet one_byte;
                ByteSet after_one;
                if (e.nullable) {
                    one_byte |= seq.one_byte;
                    after_one |= seq.after_one & e.empty_at;
                }
                if (seq.nullable) {
                    seq.two.add(seq.at_empty.is_any() ? e.two : e.two.both(seq.at_empty));
                    one_byte |= e.one_byte;
                    after_one |= e.after_one;
                    if (e.nullable && !e.at_empty.is_any()) seq.at_empty = seq.at_empty.both(e.at_empty);
                }
                seq.one_byte = one_byte;
                seq.after_one = after_one;
            }
            // While nothing before it takes text, a piece starts at the
            // sequence's place, and so do its demands on what precedes;
            // one that may take none is left out (with it, what follows).
            if (seq.zero_width && (e.zero_width || !e.nullable)) {
                seq.before = seq.before & e.before;
                seq.boundary = seq.boundary || e.boundary;
            }
            if (seq.nullable) seq.first |= seq.empty_at & e.first;
            if (e.nullable) {
                seq.last |= e.last;
            } else {
                seq.last = e.last;
            }
            seq.nullable = seq.nullable && e.nullable;
            seq.empty_at = seq.empty_at & e.empty_at;
            seq.needs |= e.needs;
            seq.zero_width = seq.zero_width && e.zero_width;
            seq.single = ++pieces == 1 && e.single;
            seq.under = e.under;
        }
        if (!seq.single) seq.under = ByteSet{};
        return seq;
    }

    void quantifiers(const Flags& f, Node& e) {
        for (;;) {
            skip_ignored(f);
            char c = peek();
            if (at_end()) return;
            if (c == '*' || c == '?' || c == '+') {
                e.frag = c == '*' ? prefix_.many(e.frag) : c == '+' ? prefix_.more(e.frag) : prefix_.maybe(e.frag);
                repeated(e);
                if (c != '+') optional(e);
                ++i_;
                if (!at_end() && (peek() == '?' || peek() == '+')) ++i_;  // lazy or possessive
                continue;
            }
            if (c == '{') {
                // {n}, {n,}, {,m}, {n,m}; anything else is a literal "{".
                std::size_t j = i_ + 1;
                std::size_t lo_start = j;
                while (j < p_.size() && is_digit(p_[j])) ++j;
                bool has_lo = j > lo_start;
                bool has_hi = false;
                if (j < p_.size() && p_[j] == ',') {
                    std::size_t hi_start = ++j;
                    while (j < p_.size() && is_digit(p_[j])) ++j;
                    has_hi = j > hi_start;
                }
                if (j >= p_.size() || p_[j] != '}' || (!has_lo && !has_hi)) return;
                // Nothing is needed when the least count is 0, or when it is
                // above the most (read as the most to the least, the least first).
                auto count = [&](std::size_t k) {
                    unsigned long n = 0;
                    for (; k < p_.size() && is_digit(p_[k]); ++k) n = std::min(n * 10 + static_cast<unsigned long>(p_[k] - '0'), 1'000'000UL);
                    return n;
                };
                const unsigned long lo = has_lo ? count(lo_start) : 0;
                const std::size_t comma = p_.find(',', lo_start);
                const bool upper_below = has_hi && comma < j && count(comma + 1) < lo;
                // Read as one or more, or any number: more than it takes.
                e.frag = lo >= 1 && !upper_below ? prefix_.more(e.frag) : prefix_.many(e.frag);
                repeated(e);
                if (lo >= 2 && !upper_below) {
                    // Two at least: one byte is not enough.
                    e.one_byte = ByteSet{};
                    e.after_one = ByteSet{};
                }
                if (lo == 0 || upper_below) optional(e);
                i_ = j + 1;
                continue;
            }
            return;
        }
    }

    // A piece taken again after itself: a one-byte match, then its first.
    static void repeated(Node& e) {
        e.single = false;
        e.two.add(e.one_byte, e.after_one & e.first);
    }

    // A piece that may be left out demands nothing.
    static void optional(Node& e) {
        e.at_empty = Pairs::any();
        e.single = false;
        e.nullable = true;
        e.empty_at = ByteSet::all();
        e.needs = ByteSet{};
        e.before = ByteSet::all();
        e.boundary = false;
    }

    // One character out of `s`.
    static Node one(ByteSet s, ByteSet surely = {}) {
        Node n;
        n.first = s;
        n.nullable = false;
        n.last = s;
        n.zero_width = false;
        n.single = true;
        n.under = surely & ascii();
        // A character beyond ASCII takes its lead byte and more.
        n.two.add(s & high(), high());
        n.one_byte = s;
        n.after_one = ByteSet::all();
        return n;
    }
    Node empty() { return Node{}; }

    // A literal character starting at i_: its lead byte.
    Node literal(const Flags& f) {
        const std::size_t from = i_;
        unsigned char c = static_cast<unsigned char>(p_[i_++]);
        if (c >= 0x80) {
            while (!at_end() && (static_cast<unsigned char>(p_[i_]) & 0xC0) == 0x80) ++i_;
            if (f.ignore_case) return fail();  // may fold to ASCII
        }
        ByteSet s;
        s.add(c);
        if (f.ignore_case) return one(folded(s));
        Node n = one(s, s);
        n.needs = ByteSet::of(p_.substr(from, i_ - from));
        if (c >= 0x80) n.last = high();
        return n;
    }

    // A piece taking one character opens with one byte of those it begins with.
    Node atom(const Flags& f) {
        Node n = atom_of(f);
        if (f.opens && n.single && n.frag.empty) {
            n.frag = prefix_.take(n.first);
        }
        return n;
    }

    Node atom_of(const Flags& f) {
        char c = p_[i_];
        switch (c) {
            case '(': return group(f);
            case '[': {
                ++i_;
                Bounds b = klass(f);
                if (failed_) return {};
                return one(b.over, b.under);
            }
            case '.': ++i_; return one(ByteSet::all());
            case '^':
            case '$': {
                ++i_;
                Node n = empty();
                if (f.opens) n.frag = c == '^' ? prefix_.line_start() : prefix_.line_end();
                return n;
            }
            case '\\': return escape(f);
            case '*':
            case '+':
            case '?': return fail();
            default: return literal(f);
        }
    }

    // After "(": a group of some kind, its ")" consumed.
    Node group(Flags f) {
        const bool opens = f.opens;
        ++i_;
        bool zero_width = false;
        bool ahead = false;
        bool behind = false;
        bool not_behind = false;
        if (peek() == '?') {
            ++i_;
            char c = peek();
            if (c == '#') {
                while (!at_end() && p_[i_] != ')') ++i_;
                if (at_end()) return fail();
                ++i_;
                return empty();
            }
            if (c == ':' || c == '>') {
                ++i_;
            } else if (c == '=' || c == '!') {
                ++i_;
                zero_width = true;
                ahead = c == '=';
            } else if (c == '<' && (peek(1) == '=' || peek(1) == '!')) {
                behind = peek(1) == '=';
                not_behind = !behind;
                i_ += 2;
                zero_width = true;
            } else if (c == '<' || c == '\'') {
                char close = c == '<' ? '>' : '\'';
                ++i_;
                std::size_t start = i_;
                while (!at_end() && (is_alpha(p_[i_]) || is_digit(p_[i_]) || p_[i_] == '_')) ++i_;
                if (i_ == start || peek() != close) return fail();
                ++i_;
            } else if (c == 'i' || c == 'm' || c == 'x' || c == '-') {
                bool on = true;
                while (!at_end() && (peek() == 'i' || peek() == 'm' || peek() == 'x' || peek() == '-')) {
                    char o = p_[i_++];
                    if (o == '-') on = false;
                    if (o == 'i') f.ignore_case = on;
                    if (o == 'x') f.extended = on;
                }
                if (peek() == ')') {
                    // The options hold to the end of the enclosing group,
                    // which reads as one group of its own.
                    ++i_;
                    return alternation(f);
                }
                if (peek() != ':') return fail();
                ++i_;
            } else {
                return fail();
            }
        }
        if (zero_width && !ahead) {
            f.lead = false;
            f.opens = false;
        }
        Node inner = alternation(f);
        if (failed_ || peek() != ')' || at_end()) return fail();
        ++i_;
        if (!zero_width) return inner;
        // A lookahead takes nothing but needs what its pattern needs here.
        Node out = empty();
        if (ahead) {
            // Its pattern stands for the rest of the match.
            if (!inner.frag.empty) out.frag = prefix_.then(std::move(inner.frag), PrefixBuilder::anything());
            out.empty_at = inner.start();
            out.needs = inner.needs;
            // Its pattern's place is this one, and so are its demands on
            // what precedes.
            out.before = inner.before;
            out.boundary = inner.boundary;
            if (f.lead) out.at_empty = text_pairs(inner);
        }
        // A lookbehind that takes text needs one of its last bytes before;
        // one that refuses a single character, a byte other than those
        // surely of it.
        if (behind && !inner.nullable) out.before = inner.last;
        if (not_behind && inner.single) out.before = ~inner.under;
        if (opens && (behind || not_behind) && out.before != ByteSet::all()) out.frag = prefix_.after(out.before);
        return out;
    }

    // A code point from \xHH, \x{H..} or \uHHHH, i_ just past the letter.
    std::optional<unsigned long> code_point(char letter) {
        unsigned long v = 0;
        if (letter == 'x' && peek() == '{') {
            ++i_;
            std::size_t start = i_;
            while (!at_end() && is_hex(peek()) && i_ - start < 8) v = v * 16 + static_cast<unsigned long>(hex_value(p_[i_++]));
            if (i_ == start || peek() != '}') return std::nullopt;
            ++i_;
            return v;
        }
        std::size_t want = letter == 'x' ? 2 : 4;
        std::size_t start = i_;
        while (!at_end() && is_hex(peek()) && i_ - start < want) v = v * 16 + static_cast<unsigned long>(hex_value(p_[i_++]));
        if (i_ == start || (letter == 'u' && i_ - start != 4)) return std::nullopt;
        return v;
    }

    // A shorthand class (\d, \w, ...) as bounds; none for other letters.
    static std::optional<Bounds> shorthand(char c) {
        switch (c) {
            case 'd': return Bounds{[] { ByteSet s = digits(); s |= high(); return s; }(), digits()};
            case 'D': return Bounds{~digits(), ascii() & ~digits()};
            case 'w': return Bounds{[] { ByteSet s = word(); s |= high(); return s; }(), word()};
            case 'W': return Bounds{~word(), ascii() & ~word()};
            case 's': return Bounds{[] { ByteSet s = spaces(true); s |= high(); return s; }(), spaces(false)};
            case 'S': return Bounds{~spaces(false), ascii() & ~spaces(true)};
            case 'h': return Bounds{[] { ByteSet s = hex_digits(); s |= high(); return s; }(), hex_digits()};
            case 'H': return Bounds{~hex_digits(), ascii() & ~hex_digits()};
            default: return std::nullopt;
        }
    }

    // A single-character escape (\n, \t, \xHH, ...) as its code point.
    std::optional<unsigned long> char_escape(char c) {
        switch (c) {
            case 'n': return '\n';
            case 't': return '\t';
            case 'r': return '\r';
            case 'f': return '\f';
            case 'v': return '\v';
            case 'a': return 0x07;
            case 'e': return 0x1B;
            case 'x':
            case 'u': return code_point(c);
            default: return std::nullopt;
        }
    }

    static ByteSet of_code_point(unsigned long v) {
        if (v < 0x80) {
            ByteSet s;
            s.add(static_cast<unsigned char>(v));
            return s;
        }
        return high();
    }

    Node escape(const Flags& f) {
        ++i_;
        if (at_end()) return fail();
        char c = p_[i_];
        if (static_cast<unsigned char>(c) >= 0x80) return literal(f);
        ++i_;
        switch (c) {
            case 'b': {
                Node n = empty();
                n.boundary = true;
                return n;
            }
            case 'A': case 'z': case 'Z': {
                Node n = empty();
                if (f.opens) {
                    n.frag = c == 'A' ? prefix_.line_start() : c == 'z' ? prefix_.text_end() : prefix_.line_end();
                }
                return n;
            }
            case 'B': case 'G': case 'K': case 'y': case 'Y':
                return empty();
            case 'R': case 'X': {
                // May take more than one character ("\r\n", a cluster).
                Node n = one(ByteSet::all());
                n.frag = PrefixBuilder::anything();
                return n;
            }
            case 'N': case 'O':
                return one(ByteSet::all());
            case 'p':
            case 'P': {
                if (failed_) return {};
                Bounds b = property(c == 'P');
                if (failed_) return fail();
                return f.ignore_case ? one(folded(b.over)) : one(b.over, b.under);
            }
            default: break;
        }
        if (auto b = shorthand(c)) return f.ignore_case ? one(folded(b->over)) : one(b->over, b->under);
        if (is_alpha(c) || is_digit(c)) {
            auto v = char_escape(c);
            if (!v) return fail();
            if (*v >= 0x80 && f.ignore_case) return fail();
            ByteSet s = of_code_point(*v);
            if (f.ignore_case) return one(folded(s));
            if (*v >= 0x80) return one(s);
            Node n = one(s, s);
            n.needs = s;
            return n;
        }
        ByteSet s;
        s.add(static_cast<unsigned char>(c));
        if (f.ignore_case) return one(folded(s));
        Node n = one(s, s);
        n.needs = s;
        return n;
    }

    // One character of a class (a literal or a single-character escape) as
    // its code point, for ranges; none (with i_ unchanged) otherwise.
    std::optional<unsigned long> class_char() {
        std::size_t save = i_;
        char c = p_[i_];
        if (c == '\\') {
            ++i_;
            if (at_end()) return std::nullopt;
            char e = p_[i_];
            if (static_cast<unsigned char>(e) >= 0x80) return utf8_char();
            ++i_;
            if (e == 'b') return 0x08;
            if (is_alpha(e) || is_digit(e)) {
                if (auto v = char_escape(e)) return v;
                i_ = save;
                return std::nullopt;
            }
            return static_cast<unsigned char>(e);
        }
        if (static_cast<unsigned char>(c) >= 0x80) return utf8_char();
        ++i_;
        return static_cast<unsigned char>(c);
    }

    unsigned long utf8_char() {
        unsigned long lead = static_cast<unsigned char>(p_[i_++]);
        while (!at_end() && (static_cast<unsigned char>(p_[i_]) & 0xC0) == 0x80) ++i_;
        return lead < 0x80 ? lead : 0x80;  // only "beyond ASCII" matters here
    }

    // After "[": the class up to its "]", consumed.
    Bounds klass(const Flags& f) {
        bool negated = false;
        if (peek() == '^') {
            negated = true;
            ++i_;
        }
        Bounds b;
        bool first = true;
        bool beyond_ascii = false;
        for (;;) {
            if (at_end()) {
                fail();
                return {};
            }
            char c = p_[i_];
            if (c == ']' && !first) {
                ++i_;
                break;
            }
            first = false;
            if (c == '[') {
                if (peek(1) == ':') {
                    std::size_t close = p_.find(":]", i_ + 2);
                    if (close == std::string_view::npos) {
                        fail();
                        return {};
                    }
                    std::string_view name = p_.substr(i_ + 2, close - i_ - 2);
                    i_ = close + 2;
                    b |= posix(name);
                    continue;
                }
                ++i_;
                Bounds inner = klass(f);
                if (failed_) return {};
                b |= inner;
                continue;
            }
            if (c == '&' && peek(1) == '&') {
                fail();
                return {};
            }
            if (c == '\\' && i_ + 1 < p_.size()) {
                char e = p_[i_ + 1];
                if (auto s = shorthand(e)) {
                    i_ += 2;
                    b |= *s;
                    continue;
                }
                if (e == 'p' || e == 'P') {
                    i_ += 2;
                    b |= property(e == 'P');
                    if (failed_) return {};
                    continue;
                }
            }
            auto lo = class_char();
            if (!lo) {
                fail();
                return {};
            }
            unsigned long hi = *lo;
            if (peek() == '-' && peek(1) != ']' && i_ + 1 < p_.size()) {
                std::size_t save = i_;
                ++i_;
                auto end = class_char();
                if (!end) {
                    // "-" before a shorthand or a nested class: give up.
                    i_ = save;
                    fail();
                    return {};
                }
                hi = *end;
            }
            if (*lo >= 0x80 || hi >= 0x80) {
                beyond_ascii = true;
                b.over |= high();
            }
            unsigned long top = hi < 0x80 ? hi : 0x7F;
            if (*lo <= top) {
                ByteSet s = range(static_cast<unsigned>(*lo), static_cast<unsigned>(top));
                b.over |= s;
                // Whether the extended form keeps blanks and "#" in a class
                // matters not: they are never counted as surely matched.
                if (f.extended) {
                    for (char w : {' ', '\t', '\n', '\r', '\f', '\v', '#'}) {
                        ByteSet one_byte;
                        one_byte.add(static_cast<unsigned char>(w));
                        s = s & ~one_byte;
                    }
                }
                b.under |= s;
            }
        }
        if (f.ignore_case) {
            if (beyond_ascii) b.over = ByteSet::all();
            b.over = folded(b.over);
        }
        if (negated) return Bounds{~b.under, ~b.over & ascii()};
        return b;
    }

    // After "\\p" or "\\P" (`negated`): a property, "{Name}" or "{^Name}",
    // consumed. Those named like a POSIX class are bounded as it is; any
    // other may hold any character. Without "{" the engine reads the letter
    // itself, which is not followed here.
    Bounds property(bool negated) {
        std::string name;
        if (peek() == '{') {
            ++i_;
            while (!at_end() && p_[i_] != '}') {
                const char c = p_[i_++];
                if (c == ' ' || c == '_' || c == '-') continue;  // not part of a name
                name += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            }
            if (at_end()) {
                fail();
                return {};
            }
            ++i_;
        } else {
            fail();
            return {};
        }
        if (!name.empty() && name[0] == '^') {
            negated = !negated;
            name.erase(0, 1);
        }
        static constexpr std::pair<std::string_view, std::string_view> kAliases[] = {
            {"alnum", "alnum"}, {"alpha", "alpha"}, {"l", "alpha"},     {"letter", "alpha"},
            {"digit", "digit"}, {"nd", "digit"},   {"word", "word"},    {"xdigit", "xdigit"},
            {"upper", "upper"}, {"lu", "upper"},   {"uppercase", "upper"}, {"lower", "lower"},
            {"ll", "lower"},    {"lowercase", "lower"},
        };
        for (const auto& [alias, posix_name] : kAliases) {
            if (name == alias) return posix(negated ? "^" + std::string(posix_name) : std::string(posix_name));
        }
        return Bounds{ByteSet::all(), ByteSet{}};
    }

    static Bounds posix(std::string_view name) {
        bool negated = !name.empty() && name[0] == '^';
        if (negated) name.remove_prefix(1);
        ByteSet s;
        if (name == "alnum") {
            s = word();
            ByteSet u;
            u.add('_');
            s = s & ~u;
        } else if (name == "alpha") {
            s = range('a', 'z');
            s |= range('A', 'Z');
        } else if (name == "digit") {
            s = digits();
        } else if (name == "word") {
            s = word();
        } else if (name == "xdigit") {
            s = hex_digits();
        } else if (name == "upper") {
            s = range('A', 'Z');
        } else if (name == "lower") {
            s = range('a', 'z');
        } else {
            return Bounds{ByteSet::all(), ByteSet{}};
        }
        Bounds b{s, s};
        b.over |= high();
        if (negated) return Bounds{~b.under, ~b.over & ascii()};
        return b;
    }

    std::string_view p_;
    std::size_t i_ = 0;
    bool failed_ = false;
    PrefixBuilder& prefix_;
};

}  // namespace

Filter read(std::string_view pattern) {
    thread_local PrefixBuilder prefix;
    return Reader(pattern, prefix).run();
}
std::optional<ByteSet> first_bytes(std::string_view pattern) { return read(pattern).first; }

}  // namespace qarv::ui::highlight::prefilter
