// Scope selectors, as the keys of a grammar's injections use them: names
// matched as dotted prefixes in order along the scope list, "-" for not,
// parentheses, "|" and "," for or, and an "L:" or "R:" priority in front.
//
//   auto ms = selector::parse("R:text.html - comment");
//   bool hit = ms[0].matcher.matches(scopes);   // ms[0].priority == 1
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qarv::ui::highlight::selector {

class Matcher {
public:
    enum class Kind { Names, Not, All, Any };
    Kind kind = Kind::All;
    std::vector<std::string> names;  // Names: each in order along the scopes
    std::vector<Matcher> parts;      // Not: zero or one operand; All, Any: the operands

    // `scopes` outermost first.
    bool matches(const std::vector<std::string_view>& scopes) const;
};

struct Prioritised {
    Matcher matcher;
    int priority = 0;  // -1 for "L:", 1 for "R:"
};

std::vector<Prioritised> parse(std::string_view selector);

// Whether `scope` is `prefix` or starts with `prefix` and a dot.
bool scope_matches(std::string_view scope, std::string_view prefix);

}  // namespace qarv::ui::highlight::selector
