// A fast reader of JSON text without blanks, the form write_compact writes and
// the app-server sends its lines in.
//
//   if (auto done = compact_sax::parse(line, sax)) return *done;   // the events were sent
//   ... otherwise give the whole text to Json::sax_parse with a fresh handler
//
// parse sends a handler the events Json::sax_parse would send for the same text
// (strict: one value and nothing after it), about three times faster. It takes
// only text with no blank between tokens; for any other text, and for text that
// is not JSON at all, it stops and returns nothing, having sent some events
// perhaps, and the caller reads the text again with the general parser, which
// then also gives its error. A handler that returns false ends it with false, as
// it ends the general parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/json.hpp"

namespace qarv::server::compact_sax {

using Json = json::Json;

// The tokens of such a text, read from its start. Each reader returns false where
// the text leaves the form, and then the position is of no further use.
class Scanner {
public:
    explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

    bool at_end() const { return p_ == end_; }
    // The next byte; 0 at the end.
    char peek() const { return p_ == end_ ? '\0' : *p_; }
    void skip() { ++p_; }
    bool take(char c) {
        if (p_ == end_ || *p_ != c) return false;
        ++p_;
        return true;
    }
    // A string at its opening quote, unescaped and appended to `out`: escapes as
    // JSON has them (a surrogate pair as one character), UTF-8 checked.
    bool string(std::string& out);
    // "true", "false" or "null" when `w` is next.
    bool word(std::string_view w);

    struct Number {
        enum class Kind { unsigned_integer, integer, floating } kind = Kind::unsigned_integer;
        Json::number_unsigned_t u = 0;
        Json::number_integer_t i = 0;
        double d = 0;
        std::string_view text;
    };
    // A number as the general parser reads it: an integer token is an unsigned or
    // (with a minus) a signed integer while it fits, any other token a double;
    // a double out of range is left to the general parser and its error.
    bool number(Number& out);

private:
    bool escape(std::string& out);

    const char* p_;
    const char* end_;
};

template <typename Sax>
bool send_number(Sax& sax, const Scanner::Number& n) {
    switch (n.kind) {
        case Scanner::Number::Kind::unsigned_integer: return sax.number_unsigned(n.u);
        case Scanner::Number::Kind::integer: return sax.number_integer(n.i);
        case Scanner::Number::Kind::floating: break;
    }
    const std::string lexeme(n.text);
    return sax.number_float(n.d, lexeme);
}

template <typename Sax>
std::optional<bool> parse(std::string_view text, Sax& sax) {
    constexpr std::size_t kUnknownSize = static_cast<std::size_t>(-1);
    Scanner in(text);
    std::vector<bool> objects;  // the open containers, innermost last: true for an object
    std::string s;
    bool want_key = false;
    while (true) {
        if (want_key) {
            s.clear();
            if (in.peek() != '"' || !in.string(s)) return std::nullopt;
            if (!sax.key(s)) return false;
            if (!in.take(':')) return std::nullopt;
            want_key = false;
        }
        // A value.
        bool ok = true;
        switch (in.peek()) {
            case '{':
                in.skip();
                if (!sax.start_object(kUnknownSize)) return false;
                if (in.take('}')) {
                    ok = sax.end_object();
                    break;
                }
                objects.push_back(true);
                want_key = true;
                continue;
            case '[':
                in.skip();
                if (!sax.start_array(kUnknownSize)) return false;
                if (in.take(']')) {
                    ok = sax.end_array();
                    break;
                }
                objects.push_back(false);
                continue;
            case '"':
                s.clear();
                if (!in.string(s)) return std::nullopt;
                ok = sax.string(s);
                break;
            case 't':
                if (!in.word("true")) return std::nullopt;
                ok = sax.boolean(true);
                break;
            case 'f':
                if (!in.word("false")) return std::nullopt;
                ok = sax.boolean(false);
                break;
            case 'n':
                if (!in.word("null")) return std::nullopt;
                ok = sax.null();
                break;
            default: {
                Scanner::Number n;
                if (!in.number(n)) return std::nullopt;
                ok = send_number(sax, n);
            }
        }
        if (!ok) return false;
        // After a value: close what ends here, then a comma or the end of the text.
        while (true) {
            if (objects.empty()) {
                if (!in.at_end()) return std::nullopt;
                return true;
            }
            const bool object = objects.back();
            if (in.take(',')) {
                want_key = object;
                break;
            }
            if (!in.take(object ? '}' : ']')) return std::nullopt;
            objects.pop_back();
            if (!(object ? sax.end_object() : sax.end_array())) return false;
        }
    }
}

}  // namespace qarv::server::compact_sax
