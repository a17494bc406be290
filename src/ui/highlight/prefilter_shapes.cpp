// Which patterns our own matchers (Scanner::literal_search, keyword_search,
// run_search) take: the three shapes read from a pattern's source.
#include <algorithm>
#include <string>
#include <utility>

#include "ui/highlight/prefilter.hpp"
#include "ui/highlight/prefilter_bytes.hpp"

namespace qarv::ui::highlight::prefilter {

namespace {

// Punctuation that stands for itself when escaped (not \\<, \\>, \\' or \\`,
// anchors in some syntaxes).
bool is_punct(char c) {
    // Holds whether char is signed or not: a byte of 0x80 or more is either negative and fails the
    // first test, or too large and fails the second.
    return c > 0x20 && c < 0x7F && !is_digit(c) && !is_alpha(c) && c != '<' && c != '>' && c != '\'' && c != '`';
}

// One ASCII byte out of a set, at p[i]: a literal, an escaped punctuation
// mark, or a class of those. Advances i past it.
std::optional<ByteSet> one_set(std::string_view p, std::size_t& i) {
    // On failure i stays where it was. literal() counts on that: it calls this until it fails,
    // then looks for ")" at the refused character.
    ByteSet out;
    if (i >= p.size()) return std::nullopt;
    const char c = p[i];
    if (c == '\\') {
        if (i + 1 >= p.size() || !is_punct(p[i + 1])) return std::nullopt;
        out.add(static_cast<unsigned char>(p[i + 1]));
        i += 2;
        return out;
    }
    if (c == '[') {
        std::size_t k = i + 1;
        for (; k < p.size() && p[k] != ']'; ++k) {
            const char d = p[k];
            if (d == '\\') {
                if (k + 1 >= p.size() || !is_punct(p[k + 1])) return std::nullopt;
                // Stepping over the escaped character keeps an escaped "]" from ending the class:
                // [\]x] gives the set of "]" and "x".
                out.add(static_cast<unsigned char>(p[++k]));
            } else if (d > 0x20 && d < 0x7F && d != '[' && d != '^' && d != '-' && d != '&') {
                out.add(static_cast<unsigned char>(d));
            } else {
                // Negation, ranges, nested classes and && are not read, so their characters are
                // refused wherever they stand in the class.
                return std::nullopt;
            }
        }
        if (k >= p.size() || out.empty()) return std::nullopt;
        i = k + 1;
        return out;
    }
    if (c < 0x20 || c >= 0x7F || std::string_view(".^$|()[]{*+?\\").find(c) != std::string_view::npos) {
        return std::nullopt;
    }
    out.add(static_cast<unsigned char>(c));
    ++i;
    return out;
}

// "(?<!" or "(?!" at i, then one set and ")".
std::optional<ByteSet> look(std::string_view p, std::size_t& i, std::string_view opening) {
    // i must not lie past the end of p, or substr throws. A lookaround that is there but cannot be
    // read leaves i at its "(", and the callers' later checks then refuse the whole pattern.
    if (p.substr(i, opening.size()) != opening) return std::nullopt;
    std::size_t k = i + opening.size();
    auto set = one_set(p, k);
    if (!set || k >= p.size() || p[k] != ')') return std::nullopt;
    i = k + 1;
    return set;
}

}  // namespace

std::optional<Keywords> keywords(std::string_view p) {
    Keywords out;
    std::size_t i = 0;
    bool boundary = false;
    // The \b may stand before or after the lookbehind, since neither takes any text. It is read
    // once; a second one fails the test for "(" below.
    auto take_boundary = [&] {
        if (!boundary && p.substr(i, 2) == "\\b") {
            boundary = true;
            i += 2;
        }
    };
    take_boundary();
    if (auto set = look(p, i, "(?<!")) out.not_before = *set;
    take_boundary();
    if (!boundary || i >= p.size() || p[i] != '(') return std::nullopt;
    ++i;
    out.groups = 1;
    if (p.substr(i, 2) == "?:") {
        out.groups = 0;
        i += 2;
    }
    for (;;) {
        std::size_t from = i;
        while (i < p.size() && (is_alpha(p[i]) || is_digit(p[i]) || p[i] == '_')) ++i;
        if (i == from || i >= p.size()) return std::nullopt;
        out.words.emplace_back(p.substr(from, i - from));
        if (p[i] == ')') break;
        if (p[i] != '|') return std::nullopt;
        ++i;
    }
    ++i;
    if (p.substr(i) != "\\b") return std::nullopt;
    // keyword_search looks words up with a binary search, so they must be sorted. Losing the order
    // of the alternatives changes no match, because the closing \b lets only a whole word through:
    // for in|int over "int", "in" fails at the boundary and "int" is taken either way.
    std::sort(out.words.begin(), out.words.end());
    out.words.erase(std::unique(out.words.begin(), out.words.end()), out.words.end());
    return out;
}

namespace {

// The ASCII members of "\\w", "\\d" or a class of those, POSIX classes of
// letters and digits, "_" and "$", at p[i]. Advances i past it.
std::optional<ByteSet> run_class(std::string_view p, std::size_t& i) {
    auto escape = [&](std::size_t at) -> std::optional<ByteSet> {
        if (p.substr(at, 2) == "\\w") return word();
        if (p.substr(at, 2) == "\\d") return digits();
        return std::nullopt;
    };
    if (auto s = escape(i)) {
        i += 2;
        return s;
    }
    if (i >= p.size() || p[i] != '[') return std::nullopt;
    ByteSet out;
    std::size_t k = i + 1;
    // Each letter of the second string adds one range: "ald" gives A-Z, a-z and 0-9. The names are
    // looked for inside an outer class, so [[:alpha:]_] is read and a bare [:alpha:] is not.
    static constexpr std::pair<std::string_view, const char*> kPosix[] = {
        {"[:alpha:]", "al"}, {"[:alnum:]", "ald"}, {"[:upper:]", "u"}, {"[:lower:]", "l"}, {"[:digit:]", "d"}};
    while (k < p.size() && p[k] != ']') {
        if (p[k] == '_' || p[k] == '$') {
            out.add(static_cast<unsigned char>(p[k++]));
            continue;
        }
        if (auto s = escape(k)) {
            out |= *s;
            k += 2;
            continue;
        }
        bool known = false;
        for (auto [name, parts] : kPosix) {
            if (p.substr(k, name.size()) != name) continue;
            for (const char* c = parts; *c; ++c) {
                if (*c == 'a' || *c == 'u') out |= range('A', 'Z');
                if (*c == 'l') out |= range('a', 'z');
                if (*c == 'd') out |= digits();
            }
            k += name.size();
            known = true;
            break;
        }
        if (!known) return std::nullopt;
    }
    if (k >= p.size() || out.empty()) return std::nullopt;
    i = k + 1;
    return out;
}

}  // namespace

// Reads \b([[:alpha:]_]\w*)\b, for example, as boundary set, one group, a head of ASCII letters
// and "_", and a tail of word().
std::optional<Run> run(std::string_view p) {
    Run out;
    std::size_t i = 0;
    if (p.substr(0, 2) == "\\b") {
        out.boundary = true;
        i = 2;
    }
    if (i < p.size() && p[i] == '(') {
        out.groups = 1;
        ++i;
    }
    auto head = run_class(p, i);
    if (!head) return std::nullopt;
    auto tail = run_class(p, i);
    // Only a plain star will do, as run_search takes the longest run. In a lazy *? the "?" is left
    // over and a later check refuses it.
    if (!tail || i >= p.size() || p[i] != '*') return std::nullopt;
    ++i;
    if (out.groups) {
        if (i >= p.size() || p[i] != ')') return std::nullopt;
        ++i;
    }
    if (out.boundary) {
        if (p.substr(i) != "\\b") return std::nullopt;
        i += 2;
        // Word characters only, so a boundary before the head and after the
        // run is where the bytes' kinds change.
        if ((*head & ~word()) != ByteSet{} || (*tail & ~word()) != ByteSet{}) return std::nullopt;
    }
    if (i != p.size()) return std::nullopt;
    out.head = *head;
    out.tail = *tail;
    return out;
}

std::optional<Literal> literal(std::string_view p) {
    Literal out;
    std::size_t i = 0;
    if (auto set = look(p, i, "(?<!")) out.not_before = *set;
    // Groups may only open before the first set and close after the last, so all of them span the
    // whole match, as whole_match reports them. (a)b is refused: after ")" the "b" is left over.
    while (i < p.size() && p[i] == '(' && i + 1 < p.size() && p[i + 1] != '?') {
        ++out.groups;
        ++i;
    }
    auto set = one_set(p, i);
    if (!set) return std::nullopt;
    out.bytes = *set;
    while (auto next = one_set(p, i)) out.then.push_back(*next);
    for (int g = 0; g < out.groups; ++g) {
        if (i >= p.size() || p[i] != ')') return std::nullopt;
        ++i;
    }
    if (auto after = look(p, i, "(?!")) out.not_after = *after;
    // Also turns away quantifiers: in ab* the sets stop at "*", which is left unread.
    if (i != p.size()) return std::nullopt;
    return out;
}

}  // namespace qarv::ui::highlight::prefilter
