// Styled text: a `Span` is text in one style, a `Line` a row of spans with an
// optional line style and alignment, a `Text` a list of lines.
//
// Styles nest: a span's style is laid over its line's, the line's over the
// text's, and that over whatever the widget draws on.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tui/style.hpp"

namespace qarv::tui {

enum class Alignment { Left, Center, Right };

struct Span {
    std::string content;
    Style style;

    Span() = default;
    Span(std::string text, Style s = {}) : content(std::move(text)), style(s) {}
    Span(std::string_view text, Style s = {}) : content(text), style(s) {}
    Span(const char* text, Style s = {}) : content(text), style(s) {}

    static Span raw(std::string text) { return Span(std::move(text)); }
    static Span styled(std::string text, Style s) { return Span(std::move(text), s); }

    int width() const;
    bool operator==(const Span&) const = default;
};

struct Line {
    std::vector<Span> spans;
    Style style;
    std::optional<Alignment> alignment;

    Line() = default;
    Line(std::vector<Span> s, Style st = {}) : spans(std::move(s)), style(st) {}
    Line(Span s) { spans.push_back(std::move(s)); }
    Line(std::string text, Style st = {}) { spans.emplace_back(std::move(text), st); }
    Line(std::string_view text, Style st = {}) { spans.emplace_back(text, st); }
    Line(const char* text, Style st = {}) { spans.emplace_back(text, st); }

    Line& push(Span s) { spans.push_back(std::move(s)); return *this; }
    Line aligned(Alignment a) const { Line l = *this; l.alignment = a; return l; }
    Line with_style(Style s) const { Line l = *this; l.style = s; return l; }

    int width() const;
    // The concatenated text of the spans.
    std::string text() const;
    bool operator==(const Line&) const = default;
};

struct Text {
    std::vector<Line> lines;
    Style style;
    std::optional<Alignment> alignment;

    Text() = default;
    Text(std::vector<Line> l, Style st = {}) : lines(std::move(l)), style(st) {}
    Text(Line l) { lines.push_back(std::move(l)); }
    // Splits at line feeds (a carriage return before one is dropped).
    static Text raw(std::string_view text, Style st = {});

    std::size_t height() const { return lines.size(); }
    int width() const;  // of the widest line
    bool operator==(const Text&) const = default;
};

}  // namespace qarv::tui
