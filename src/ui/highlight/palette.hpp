// From grammar scopes to a small set of token kinds, and from a kind to a
// style of the active theme.
//
//   std::optional<Tok> k = palette::token({"source.python", "keyword.control.flow.python"}, "def");
//   tui::Style s = palette::style(Tok::Keyword);   // never sets a background
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "tui/style.hpp"

namespace qarv::ui::highlight {

enum class Tok {
    Comment,
    Keyword,
    Constant,
    Import,
    Number,
    String,
    Template,
    DocComment,
    QuotedString,
    Name,
    Attribute,
    Builtin,
    SelfParam,
    TypeName,
    OtherConstant,
    Annotation,
    Function,
    Tag,
    Variable,
    Operator,
    OperatorWord,
};

namespace palette {

// The kind of a piece of text under `scopes` (outermost first); none when no
// rule gives one.
std::optional<Tok> token(std::span<const std::string_view> scopes, std::string_view text);
inline std::optional<Tok> token(std::initializer_list<std::string_view> scopes, std::string_view text) {
    return token(std::span<const std::string_view>(scopes.begin(), scopes.size()), text);
}

// What `token` sees of a text, for callers that look a stack up once: the
// texts its rules name, in classes treated alike ("&"; Rust's primitive type
// names; "self" and "cls"), and class 0 for every other text.
// token(s, t) == token(s, class_text(text_class(t))) for every stack and text.
inline constexpr std::size_t kTextClasses = 4;
std::size_t text_class(std::string_view text);
std::string_view class_text(std::size_t cls);

// The kind's style in the active theme.
tui::Style style(Tok kind);

}  // namespace palette

}  // namespace qarv::ui::highlight
