/*
 * Implements the token readers of Scanner, which move one pointer through the text and never step
 * past its end. string copies plain runs and hands each backslash to escape, which decodes it
 * through hex4 and append_utf8; number checks the JSON grammar by hand before converting. A false
 * result may leave the position mid-token and part of a string already in the output, so the
 * caller must discard both.
 */
#include "server/compact_sax.hpp"

#include <charconv>
#include <cstring>
#include <system_error>

#include "common/utf8.hpp"

namespace qarv::server::compact_sax {
namespace {

// Reads exactly four bytes without a bounds check, so the caller must first make sure they are
// there. Either letter case is accepted: "00e9" and "00E9" both give 0xE9.
bool hex4(const char* p, unsigned& v) {
    v = 0;
    for (int k = 0; k < 4; ++k) {
        const char c = p[k];
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return false;
        v = v * 16 + digit;
    }
    return true;
}

// Picks the shortest encoding for the code point. 0xE9 takes two bytes: 0xC0 | 3 is 0xC3, and 0x80
// | 0x29 is 0xA9. Surrogates are not checked here; escape has refused or combined them before
// calling.
void append_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool Scanner::string(std::string& out) {
    // Steps over the opening quote without looking at it; the caller must have seen it there.
    ++p_;
    while (true) {
        const char* run = p_;
        bool wide = false;
        while (p_ != end_) {
            const auto c = static_cast<unsigned char>(*p_);
            if (c == '"' || c == '\\' || c < 0x20) break;
            // Remembers whether the run holds any non-ASCII byte, so that pure ASCII runs skip the
            // UTF-8 check.
            wide |= c >= 0x80;
            ++p_;
        }
        // Raw bytes are checked run by run: an escape never splits a character.
        if (wide && !utf8::is_valid(std::string_view(run, static_cast<std::size_t>(p_ - run)))) return false;
        out.append(run, p_);
        // The run stopped at the end of the text or at a raw control character, which JSON allows
        // in a string only when escaped.
        if (p_ == end_ || static_cast<unsigned char>(*p_) < 0x20) return false;
        if (*p_ == '"') {
            ++p_;
            return true;
        }
        if (!escape(out)) return false;
    }
}

bool Scanner::escape(std::string& out) {
    // The position is on the backslash, so two bytes are needed: it and the letter after it.
    if (end_ - p_ < 2) return false;
    const char e = p_[1];
    p_ += 2;
    switch (e) {
        case '"': out.push_back('"'); return true;
        case '\\': out.push_back('\\'); return true;
        case '/': out.push_back('/'); return true;
        case 'b': out.push_back('\b'); return true;
        case 'f': out.push_back('\f'); return true;
        case 'n': out.push_back('\n'); return true;
        case 'r': out.push_back('\r'); return true;
        case 't': out.push_back('\t'); return true;
        case 'u': break;
        default: return false;
    }
    unsigned cp = 0;
    if (end_ - p_ < 4 || !hex4(p_, cp)) return false;
    p_ += 4;
    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
    if (cp >= 0xD800 && cp <= 0xDBFF) {
        unsigned low = 0;
        if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u' || !hex4(p_ + 2, low) || low < 0xDC00 || low > 0xDFFF)
            return false;
        p_ += 6;
        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
}

// Does not look at what follows the word: "truex" passes here, and parse then stops at the x
// because it is neither a comma, a closing bracket nor the end.
bool Scanner::word(std::string_view w) {
    if (static_cast<std::size_t>(end_ - p_) < w.size() || std::memcmp(p_, w.data(), w.size()) != 0) return false;
    p_ += w.size();
    return true;
}

bool Scanner::number(Number& out) {
    const char* start = p_;
    if (p_ != end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ != end_ && is_digit(*p_)) ++p_;
    // Refuses a missing integer part, as in "-" or ".5", and a leading zero: "01" has two digits
    // starting with 0, while "0" alone passes.
    if (p_ == digits || (*digits == '0' && p_ - digits > 1)) return false;
    bool integral = true;
    if (p_ != end_ && *p_ == '.') {
        integral = false;
        const char* frac = ++p_;
        while (p_ != end_ && is_digit(*p_)) ++p_;
        if (p_ == frac) return false;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
        integral = false;
        ++p_;
        if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
        const char* exp = p_;
        while (p_ != end_ && is_digit(*p_)) ++p_;
        if (p_ == exp) return false;
    }
    out.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
    // An integer too large for its type leaves this block without returning and is converted to a
    // double below, as fractions and exponents are.
    if (integral) {
        if (*start == '-') {
            const auto r = std::from_chars(start, p_, out.i);
            if (r.ec == std::errc() && r.ptr == p_) {
                out.kind = Number::Kind::integer;
                return true;
            }
        } else {
            const auto r = std::from_chars(start, p_, out.u);
            if (r.ec == std::errc() && r.ptr == p_) {
                out.kind = Number::Kind::unsigned_integer;
                return true;
            }
        }
    }
    // Correctly rounded, as strtod is.
    const auto r = std::from_chars(start, p_, out.d);
    // A value such as 1e400 reports out of range here, so the token is refused although its
    // grammar is valid.
    if (r.ptr != p_ || r.ec != std::errc()) return false;
    out.kind = Number::Kind::floating;
    return true;
}

}  // namespace qarv::server::compact_sax
