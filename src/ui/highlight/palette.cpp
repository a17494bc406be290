/*
 * Maps a stack of grammar scopes, plus the text under them, to a token kind, and a token kind to a
 * style of the active theme. Rules that look at the text or at the whole stack run first; what
 * they leave open is settled by a table of dotted scope names, tried from the innermost scope
 * outwards. A second pair of functions folds texts into a few classes and gives back one text per
 * class, so that a result can be reused for all texts of a class. That pair mirrors the text
 * rules, so a rule naming a new text needs a change in both places.
 */
#include "ui/highlight/palette.hpp"

#include <array>
#include <utility>

#include "ui/theme/theme.hpp"

namespace qarv::ui::highlight::palette {

namespace {

// substr clamps its count to what is left, so an s shorter than p compares unequal instead of
// throwing.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Matched whole, never by prefix, so the order of entries carries no meaning. The array size must
// equal the number of entries: spare slots would be filled with an empty name and the first
// enumerator, Tok::Comment.
constexpr std::array<std::pair<std::string_view, Tok>, 36> kScopes{{
    {"comment", Tok::Comment},
    {"constant.language", Tok::Constant},
    {"constant.numeric", Tok::Number},
    {"constant.other", Tok::OtherConstant},
    {"entity.name.class", Tok::TypeName},
    {"entity.name.function", Tok::Function},
    {"entity.name.tag", Tok::Tag},
    {"entity.name.type", Tok::TypeName},
    {"entity.name", Tok::Name},
    {"entity.other.attribute-name", Tok::Attribute},
    {"keyword.control.import", Tok::Import},
    {"keyword.operator.word", Tok::OperatorWord},
    {"keyword.operator", Tok::Operator},
    {"keyword.other.import", Tok::Import},
    {"keyword", Tok::Keyword},
    {"punctuation.definition.annotation", Tok::Annotation},
    {"punctuation.definition.variable", Tok::Variable},
    {"storage.modifier", Tok::Keyword},
    {"storage.type.string", Tok::Name},
    {"storage.type.function.arrow", Tok::Operator},
    {"storage.type", Tok::Keyword},
    {"comment.block.documentation", Tok::DocComment},
    {"string.quoted.double.rust", Tok::String},
    {"string.quoted.double", Tok::QuotedString},
    {"string.quoted.other.backtick", Tok::Template},
    {"string.quoted.docstring", Tok::DocComment},
    {"string", Tok::String},
    {"constant.other.placeholder", Tok::String},
    {"support.class", Tok::TypeName},
    {"support.function", Tok::Builtin},
    {"support.type", Tok::Builtin},
    {"variable.annotation", Tok::Annotation},
    {"variable.function", Tok::Function},
    {"variable.language", Tok::SelfParam},
    {"variable.parameter", Tok::Variable},
    {"variable", Tok::Variable},
}};

// Tries the whole scope, then drops one dotted part at a time from the right, so the longest
// listed name wins. "keyword.control.flow.python" shrinks to "keyword.control.flow",
// "keyword.control" and then "keyword", which gives Keyword; "source.python" ends at "source" with
// none.
std::optional<Tok> lookup(std::string_view scope) {
    for (;;) {
        for (const auto& [name, kind] : kScopes) {
            if (name == scope) return kind;
        }
        auto dot = scope.rfind('.');
        if (dot == std::string_view::npos) return std::nullopt;
        scope = scope.substr(0, dot);
    }
}

// Read by both text_class and token, which keeps the two in step. A name longer than five
// characters would also need the length limit in text_class raised.
constexpr std::array<std::string_view, 17> kRustPrimitives{"i8",  "u8",  "str",  "i16",  "i32",   "i64",
                                                           "u16", "u32", "u64",  "f32",  "f64",   "bool",
                                                           "char", "i128", "u128", "isize", "usize"};

}  // namespace

std::size_t text_class(std::string_view text) {
    // Every text with a class of its own is a few lowercase letters and
    // digits, or "&".
    if (text.empty() || text.size() > 5 || (text[0] != '&' && (text[0] < 'a' || text[0] > 'z'))) return 0;
    if (text == "&") return 1;
    for (std::string_view p : kRustPrimitives) {
        // Set for these names in any language; token gives them a meaning only under
        // "source.rust".
        if (text == p) return 2;
    }
    if (text == "self" || text == "cls") return 3;
    return 0;
}

// Each entry stands for its whole class, so it must be a text that text_class puts in that class:
// "usize" for 2, "self" for 3. A number out of range is read as class 0.
std::string_view class_text(std::size_t cls) {
    static constexpr std::string_view kTexts[kTextClasses] = {"", "&", "usize", "self"};
    return kTexts[cls < kTextClasses ? cls : 0];
}

std::optional<Tok> token(std::span<const std::string_view> scopes, std::string_view text) {
    auto any = [&](auto pred) {
        for (std::string_view s : scopes) {
            if (pred(s)) return true;
        }
        return false;
    };
    auto is = [&](std::string_view name) { return any([&](std::string_view s) { return s == name; }); };
    auto any_starts = [&](std::string_view p) { return any([&](std::string_view s) { return starts_with(s, p); }); };

    // Asked of the whole stack before the table, so a scope nested inside the documentation
    // comment cannot give its own kind.
    if (is("source.python") && any([](std::string_view s) {
            return starts_with(s, "comment.") && s.find("documentation") != std::string_view::npos;
        })) {
        return Tok::DocComment;
    }
    // The text rules come before the string rule: inside a Rust string a piece that is exactly
    // "str" is Builtin, while "self" there is Name, since the string rule returns before the one
    // for "self".
    if (is("source.rust")) {
        if (text == "&") return Tok::Keyword;
        for (std::string_view p : kRustPrimitives) {
            if (text == p) return Tok::Builtin;
        }
        if (any_starts("string.")) return Tok::Name;
    }
    // Comes before the "self" rule, so that word keeps the docstring's kind.
    if (any_starts("string.quoted.docstring")) return Tok::DocComment;
    if (text == "cls" || text == "self") return Tok::SelfParam;
    // A quoted key also carries a string scope, which the walk below would find; testing the whole
    // stack first makes it a Tag.
    if (any_starts("meta.mapping.key")) return Tok::Tag;
    bool generic = false;
    // Innermost scope first, so the most specific context decides. No table name begins with
    // "meta.", so skipping those scopes loses no match.
    for (auto it = scopes.rbegin(); it != scopes.rend(); ++it) {
        if (starts_with(*it, "meta.")) {
            if (starts_with(*it, "meta.generic-name")) generic = true;
            continue;
        }
        if (auto kind = lookup(*it)) return kind;
    }
    // Only a fallback: with "entity.name.function" anywhere in the stack, Function has already
    // been returned.
    if (generic) return Tok::Name;
    return std::nullopt;
}

tui::Style style(Tok kind) {
    using tui::Modifier;
    using tui::Style;
    namespace c = tui::colors;
    namespace th = ui::theme;
    const auto& slots = th::registry::active();
    auto fg = [](tui::Color col, Modifier m = Modifier()) { return Style{}.with_fg(col).add(m); };
    if (th::is_ansi()) {
        const tui::Color plain = th::code_plain();
        const bool dark = th::is_dark();
        switch (kind) {
            // Sets no foreground, unlike the other kinds here.
            case Tok::Comment: return Style{}.add(Modifier::DIM | Modifier::ITALIC);
            case Tok::Keyword: return fg(c::Magenta, Modifier::BOLD);
            case Tok::Constant: return fg(c::Cyan);
            case Tok::Import: return fg(c::Magenta);
            case Tok::Number: return dark ? fg(c::Yellow) : fg(c::Blue, Modifier::BOLD);
            case Tok::String: return fg(plain);
            case Tok::Template: return fg(c::DarkGray);
            case Tok::DocComment: return fg(c::Green, Modifier::ITALIC);
            case Tok::QuotedString: return fg(c::Green);
            case Tok::Name: return fg(plain);
            case Tok::Attribute: return fg(plain);
            case Tok::Builtin: return fg(c::Cyan);
            case Tok::SelfParam: return fg(slots[th::slot::foreground], Modifier::ITALIC);
            case Tok::TypeName: return dark ? fg(c::Yellow) : fg(c::Blue, Modifier::BOLD);
            case Tok::OtherConstant: return fg(c::Red);
            case Tok::Annotation: return fg(c::Blue, Modifier::BOLD);
            case Tok::Function: return fg(c::Blue);
            case Tok::Tag: return fg(c::Blue, Modifier::BOLD);
            case Tok::Variable: return fg(plain);
            case Tok::Operator: return fg(plain);
            case Tok::OperatorWord: return fg(c::Magenta);
        }
        // Reached only by a value outside the enumerators, as each of them has a case above.
        return Style{};
    }
    // Several kinds share these two colours and are told apart by modifiers alone: Constant is
    // bold, DocComment italic, String plain.
    const tui::Color s8 = slots[th::slot::success_text];
    const tui::Color s9 = slots[th::slot::error_text];
    switch (kind) {
        case Tok::Comment: return fg(th::muted());
        case Tok::Keyword: return fg(th::text_accent());
        case Tok::Constant: return fg(s8, Modifier::BOLD);
        case Tok::Import: return fg(s9);
        case Tok::Number: return fg(th::text_warning());
        case Tok::String: return fg(s8);
        case Tok::Template: return fg(th::muted());
        case Tok::DocComment: return fg(s8, Modifier::ITALIC);
        case Tok::QuotedString: return fg(s8);
        case Tok::Name: return fg(th::text_primary());
        case Tok::Attribute: return fg(th::text_warning());
        case Tok::Builtin: return fg(th::text_accent());
        case Tok::SelfParam: return fg(th::auto_contrast(), Modifier::ITALIC);
        case Tok::TypeName: return fg(th::text_warning(), Modifier::BOLD);
        case Tok::OtherConstant: return fg(s9);
        case Tok::Annotation: return fg(th::text_primary(), Modifier::BOLD);
        case Tok::Function: return fg(th::text_warning(), Modifier::UNDERLINED);
        case Tok::Tag: return fg(th::text_primary(), Modifier::BOLD);
        case Tok::Variable: return fg(th::text_secondary());
        case Tok::Operator: return fg(th::auto_contrast(), Modifier::BOLD);
        case Tok::OperatorWord: return fg(s9, Modifier::BOLD);
    }
    return Style{};
}

}  // namespace qarv::ui::highlight::palette
