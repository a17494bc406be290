/*
 * Turns a selector's text into a tree of matchers and tries that tree on a scope list. Parsing is
 * recursive descent with one token of lookahead: parse() hands the text to Parser, which pulls
 * tokens from Tokens one at a time and nests its calls as the text nests. Names are copied into
 * the matchers, so the tree outlives the selector it was read from. matches() then walks the tree,
 * and only its Names leaves look at the scopes themselves.
 */
#include "ui/highlight/selector.hpp"

#include <optional>

namespace qarv::ui::highlight::selector {

namespace {

bool word(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool ident_start(char c) { return word(c) || c == '.' || c == ':'; }
// A hyphen may go on a name but not start one: "a-b" is one name, while "a - b" gives three
// tokens.
bool ident_part(char c) { return ident_start(c) || c == '-'; }
bool punct(char c) { return c == ',' || c == '|' || c == '-' || c == '(' || c == ')'; }

// Splits a selector into priorities, names and punctuation; anything else
// between them is skipped.
class Tokens {
public:
    explicit Tokens(std::string_view s) : s_(s) {}
    std::optional<std::string_view> next() {
        while (pos_ < s_.size()) {
            std::size_t p = pos_;
            char c = s_[p];
            // Tried before names, since L, R and the colon are name characters too: "R:text.html"
            // would otherwise come out as one name.
            if ((c == 'L' || c == 'R') && p + 1 < s_.size() && s_[p + 1] == ':') {
                pos_ = p + 2;
                return s_.substr(p, 2);
            }
            if (ident_start(c)) {
                std::size_t e = p + 1;
                while (e < s_.size() && ident_part(s_[e])) ++e;
                pos_ = e;
                return s_.substr(p, e - p);
            }
            if (punct(c)) {
                pos_ = p + 1;
                return s_.substr(p, 1);
            }
            ++pos_;
        }
        return std::nullopt;
    }

private:
    std::string_view s_;
    std::size_t pos_ = 0;
};

bool is_identifier(const std::optional<std::string_view>& t) {
    if (!t) return false;
    for (char c : *t) {
        if (ident_start(c)) return true;
    }
    return false;
}

class Parser {
public:
    explicit Parser(std::string_view s) : tokens_(s) { token_ = tokens_.next(); }

    std::vector<Prioritised> all() {
        std::vector<Prioritised> out;
        while (token_) {
            int priority = 0;
            if (token_->size() == 2 && (*token_)[1] == ':') {
                priority = (*token_)[0] == 'R' ? 1 : -1;
                token_ = tokens_.next();
            }
            out.push_back({conjunction(), priority});
            // A comma starts another selector with a priority of its own; any other token left
            // here ends the parse.
            if (token_ != std::optional<std::string_view>(",")) break;
            token_ = tokens_.next();
        }
        return out;
    }

private:
    bool at(std::string_view t) const { return token_ && *token_ == t; }

    // Reads one operand, or consumes nothing and returns none where none starts, which is what
    // ends the loop in conjunction().
    std::optional<Matcher> operand() {
        if (at("-")) {
            token_ = tokens_.next();
            Matcher m;
            m.kind = Matcher::Kind::Not;
            // The minus takes the one operand after it, and a row of names is one operand: in "a -
            // b c" it denies b followed by c.
            if (auto inner = operand()) m.parts.push_back(std::move(*inner));
            return m;
        }
        if (at("(")) {
            token_ = tokens_.next();
            Matcher m = inner();
            if (at(")")) token_ = tokens_.next();
            return m;
        }
        if (is_identifier(token_)) {
            Matcher m;
            m.kind = Matcher::Kind::Names;
            do {
                m.names.emplace_back(*token_);
                token_ = tokens_.next();
            } while (is_identifier(token_));
            return m;
        }
        return std::nullopt;
    }

    Matcher conjunction() {
        Matcher m;
        m.kind = Matcher::Kind::All;
        while (auto part = operand()) m.parts.push_back(std::move(*part));
        return m;
    }

    Matcher inner() {
        Matcher m;
        m.kind = Matcher::Kind::Any;
        for (;;) {
            m.parts.push_back(conjunction());
            if (!at("|") && !at(",")) break;
            do token_ = tokens_.next();
            while (at("|") || at(","));
        }
        return m;
    }

    Tokens tokens_;
    std::optional<std::string_view> token_;
};

}  // namespace

bool scope_matches(std::string_view scope, std::string_view prefix) {
    if (scope.empty()) return false;
    if (scope == prefix) return true;
    // The length test comes first, so the byte read after the prefix exists: for "text",
    // "text.html" has a dot there and "textual" a "u".
    return scope.size() > prefix.size() && scope.substr(0, prefix.size()) == prefix && scope[prefix.size()] == '.';
}

bool Matcher::matches(const std::vector<std::string_view>& scopes) const {
    switch (kind) {
        case Kind::Names: {
            if (scopes.size() < names.size()) return false;
            std::size_t from = 0;
            for (const std::string& name : names) {
                bool found = false;
                for (std::size_t i = from; i < scopes.size(); ++i) {
                    if (scope_matches(scopes[i], name)) {
                        // One scope serves one name, and the next name looks only further in.
                        // Taking the earliest match leaves the most scopes for the rest, so no
                        // other choice need be tried.
                        from = i + 1;
                        found = true;
                        break;
                    }
                }
                if (!found) return false;
            }
            return true;
        }
        case Kind::Not:
            // A minus with no operand never matches.
            return !parts.empty() && !parts.front().matches(scopes);
        case Kind::All:
            for (const Matcher& m : parts) {
                if (!m.matches(scopes)) return false;
            }
            // Also reached with no parts, so an empty conjunction holds for any scopes.
            return true;
        case Kind::Any:
            for (const Matcher& m : parts) {
                if (m.matches(scopes)) return true;
            }
            return false;
    }
    return false;
}

std::vector<Prioritised> parse(std::string_view selector) { return Parser(selector).all(); }

}  // namespace qarv::ui::highlight::selector
