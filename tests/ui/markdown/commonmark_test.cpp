// The CommonMark (GFM 0.29) examples shipped with the parser's own package:
// every example prepared under many widths and option sets keeps the prepared
// text's invariants, and the blocks the parse yields match the kinds of the
// expected HTML, except for the listed intended differences.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "tui/unicode.hpp"
#include "ui/markdown.hpp"
#include "ui/markdown/fence.hpp"
#include "ui/markdown/parse.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown {
namespace {

namespace fs = std::filesystem;

// One example of the reference text: the markdown input and the HTML expected for it.
struct Example {
    // Counted from 1 in file order; the differences list refers to examples by this number.
    std::size_t number = 0;
    std::string markdown;
    std::string html;
};

// The search resumes after the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, as an empty one matches at every
// position and the loop would not end.
std::string replace_all(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

// Trims spaces, tabs, CR and LF at both ends. Text made only of these gives an empty string; for "
// ab " the ends are 1 and 2, so two characters are kept.
std::string strip(std::string_view s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// As the reference text's own runner reads them: a fence line opens an example, "." splits
// the markdown from the HTML, "→" stands for a tab.
std::vector<Example> read_examples() {
    // A file that cannot be opened simply yields no examples; the count asserted in the first test
    // catches that.
    std::ifstream in(fs::path(QARV_FIXTURES_DIR) / "commonmark" / "gfm-0.29.txt");
    const std::string fence(32, '`');
    std::vector<Example> out;
    // 0 is outside an example, 1 inside its markdown, 2 inside its HTML.
    int state = 0;
    Example current;
    for (std::string line; std::getline(in, line);) {
        // getline drops the newline, which matters to the markdown, so it is put back; the
        // stripped copy serves only to recognise marker lines.
        line += '\n';
        const std::string l = strip(line);
        // A prefix match, so an opening fence may carry more words after "example".
        if (l.rfind(fence + " example", 0) == 0) {
            state = 1;
            current = Example{out.size() + 1, {}, {}};
        } else if (state != 0 && l == fence) {
            state = 0;
            current.markdown = replace_all(current.markdown, "→", "\t");
            current.html = replace_all(current.html, "→", "\t");
            out.push_back(current);
        } else if (state == 1 && l == ".") {
            // Only the first lone "." separates; in state 2 such a line is kept as HTML.
            state = 2;
        } else if (state == 1) {
            current.markdown += line;
        } else if (state == 2) {
            current.html += line;
        }
    }
    return out;
}

// Reads the file on first use and shares the list between both tests.
const std::vector<Example>& examples() {
    static const std::vector<Example> all = read_examples();
    return all;
}

// Flattens a preparation into one string so that two can be compared at once: row text, link runs,
// link targets, cell text and geometry, and the fit flag. Styles and cell spans are not part of
// it, so a difference there goes unnoticed here.
std::string describe(const PreparedMarkdown& p) {
    std::string s;
    for (std::size_t i = 0; i < p.lines.len(); ++i) {
        s += p.lines.lines()[i].text() + "|";
        for (const auto& r : p.lines.runs()[i]) s += std::to_string(r.link) + "," + std::to_string(r.col) + "," + std::to_string(r.width) + ";";
        s += "\n";
    }
    for (const auto& t : p.lines.targets()) s += t.url + "\n";
    for (const auto& c : p.cells) {
        s += *c.text + "@" + std::to_string(c.x) + "," + std::to_string(c.y) + "," + std::to_string(c.width) + "," +
             std::to_string(c.height) + "\n";
    }
    return s + (p.fits_width ? "fits" : "wide");
}

// Checks that the indices and extents inside one preparation agree with each other. A failed
// ASSERT leaves only this helper, so the calling loop goes on to the next combination.
void check_invariants(const PreparedMarkdown& p, std::uint16_t width, const std::string& where) {
    const auto& lines = p.lines.lines();
    ASSERT_EQ(lines.size(), p.lines.runs().size()) << where;
    // Width 0 never counts as fitting, even when there are no lines; otherwise one row wider than
    // the width is enough to clear the flag.
    bool fits = width != 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto w = static_cast<std::size_t>(lines[i].width());
        if (w > width) fits = false;
        for (const auto& r : p.lines.runs()[i]) {
            // A run points into the targets by index and must end within the display width of its
            // own row.
            EXPECT_LT(r.link, p.lines.targets().size()) << where << " line " << i;
            EXPECT_LE(r.col + r.width, w) << where << " line " << i;
        }
        for (const auto& s : lines[i].spans) EXPECT_FALSE(tui::has_control(s.content)) << where << " line " << i;
    }
    EXPECT_EQ(p.fits_width, fits) << where;
    for (const auto& c : p.cells) {
        ASSERT_TRUE(c.text) << where;
        EXPECT_LE(std::size_t{c.y} + c.height, lines.size()) << where;
        // Span offsets are held against the decoded length, not the byte length, which is larger
        // for non-ASCII text.
        const std::size_t chars = text::decode(*c.text).size();
        for (const auto& s : c.spans) {
            // Has to be an ASSERT: the last check of this loop indexes lines with s.line.
            ASSERT_LT(s.line, lines.size()) << where;
            EXPECT_LE(s.start, s.end) << where;
            EXPECT_LE(s.end, chars) << where;
            EXPECT_GE(s.line, c.y) << where;
            EXPECT_LT(s.line, std::size_t{c.y} + c.height) << where;
            EXPECT_LE(std::size_t{s.x_end}, static_cast<std::size_t>(lines[s.line].width())) << where;
        }
    }
}

TEST(CommonMark, EveryExampleKeepsThePreparedInvariants) {
    theme::registry::set_active_index(11);
    // Stops here if the examples were not read in full; with an empty list the loops below would
    // pass without checking anything.
    ASSERT_EQ(examples().size(), 673u);
    const RenderOptions option_sets[] = {TRANSCRIPT_OPTIONS, WIDGET_OPTIONS, GUTTER_OPTIONS};
    for (const auto& ex : examples()) {
        // Widths 0 and 1 leave practically no room for text and so reach the edge cases of
        // wrapping. With three option sets and two compact settings this makes 24 combinations per
        // example.
        for (std::uint16_t width : {0, 1, 20, 80}) {
            for (const auto& o : option_sets) {
                for (bool compact : {false, true}) {
                    const std::string where = "example " + std::to_string(ex.number) + " width " +
                                              std::to_string(width) + (o.widget ? " widget" : "") +
                                              (o.margin == 0 ? " gutter" : "") + (compact ? " compact" : "");
                    auto p = prepare(ex.markdown, width, o, compact);
                    check_invariants(p, width, where);
                    // Preparing the same input a second time must give the same description, so
                    // state kept between calls may not show in the result.
                    EXPECT_EQ(describe(prepare(ex.markdown, width, o, compact)), describe(p)) << where;
                }
            }
        }
    }
}

// --- Block kinds --------------------------------------------------------------

using Kinds = std::vector<std::string>;

// Puts newlines between lines but none after the last, the form in which html_kinds leaves its
// code once trailing newlines are removed.
std::string code_text(const Code& c) {
    std::string s;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
        if (i > 0) s += '\n';
        for (const auto& span : c.lines[i]) s += span.content;
    }
    return s;
}

// Walks the blocks depth first and appends one entry per block, with "li", "/li" and "/list"
// marking the nesting so that equal blocks at different depths compare unequal. A block type
// without a branch here would add nothing.
void kinds_of(const std::vector<Block>& blocks, Kinds& out) {
    for (const auto& b : blocks) {
        std::visit(
            [&](const auto& v) {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, Heading>) {
                    out.push_back("h" + std::to_string(v.level));
                } else if constexpr (std::is_same_v<T, Paragraph>) {
                    out.push_back("p");
                } else if constexpr (std::is_same_v<T, Quote>) {
                    // Quotes are not descended into; html_kinds likewise writes one "quote" per
                    // quoted paragraph.
                    out.push_back("quote");
                } else if constexpr (std::is_same_v<T, Code>) {
                    // The code itself is part of the entry, so a wrong character fails the
                    // comparison just as a wrong kind does.
                    out.push_back("pre:" + code_text(v));
                } else if constexpr (std::is_same_v<T, Rule>) {
                    out.push_back("hr");
                } else if constexpr (std::is_same_v<T, Table>) {
                    out.push_back("table " + std::to_string(v.header.size()) + "x" + std::to_string(v.rows.size()));
                } else if constexpr (std::is_same_v<T, List>) {
                    // A list with a start number is ordered: a start of 3 gives "ol 3", and no
                    // start gives "ul".
                    out.push_back(v.start ? "ol " + std::to_string(*v.start) : "ul");
                    for (const auto& item : v.items) {
                        out.push_back("li");
                        kinds_of(item.blocks, out);
                        out.push_back("/li");
                    }
                    out.push_back("/list");
                }
            },
            b.v);
    }
}

std::string decode_entities(std::string s) {
    // The ampersand comes last: "&amp;lt;" must become "&lt;", and decoding it first would turn
    // that into "<".
    static const std::pair<std::string_view, std::string_view> kEntities[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
    for (auto [from, to] : kEntities) s = replace_all(s, from, to);
    return s;
}

// A small reader of the expected HTML: the block elements in order, with the
// item's own paragraphs (before its first nested block) left out, as the
// item's own text is not a block of its own here.
Kinds html_kinds(const std::string& html) {
    struct Container {
        std::string tag;
        // Set once a block has been seen directly inside this container; it separates a list
        // item's own text from what follows a nested block.
        bool had_block = false;
    };
    Kinds out;
    std::vector<Container> stack;
    std::size_t quote_depth = 0;
    bool in_leaf = false;
    // True while a stretch of bare item text has already been counted, so inline tags that split
    // the text do not add a second "p".
    bool bare_text_open = false;
    std::size_t table_cols = 0, table_rows = 0;
    bool in_thead = false, in_tbody = false;
    // Call this before pushing a new container, so that the flag lands on the parent and not on
    // the container just opened.
    auto mark_block = [&] {
        if (!stack.empty()) stack.back().had_block = true;
        bare_text_open = false;
    };
    std::size_t i = 0;
    while (i < html.size()) {
        if (html[i] != '<') {
            auto next = html.find('<', i);
            std::string text = html.substr(i, next == std::string::npos ? std::string::npos : next - i);
            i = next == std::string::npos ? html.size() : next;
            // Tight items hold text without p tags. Text before the first nested block is the
            // item's own and is skipped; text after one counts as a paragraph.
            if (!in_leaf && !strip(text).empty() && !stack.empty() && stack.back().tag == "li" &&
                stack.back().had_block && !bare_text_open) {
                out.push_back("p");
                bare_text_open = true;
            }
            continue;
        }
        auto close = html.find('>', i);
        if (close == std::string::npos) break;
        std::string tag = html.substr(i + 1, close - i - 1);
        i = close + 1;
        const bool end = !tag.empty() && tag[0] == '/';
        // Cuts the name out of the tag: "/li" gives "li", and both "hr /" and "ol start=..." stop
        // at the space. Without a delimiter the count is huge and substr clamps it.
        std::string name = tag.substr(end ? 1 : 0, tag.find_first_of(" /", end ? 1 : 0) - (end ? 1 : 0));
        if (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6') {
            if (!end) {
                mark_block();
                out.push_back(name);
            }
            in_leaf = !end;
        } else if (name == "p") {
            if (!end) {
                // An own paragraph does not set had_block, so a second paragraph right after it is
                // left out as well.
                const bool own = !stack.empty() && stack.back().tag == "li" && !stack.back().had_block;
                if (!own) {
                    out.push_back(quote_depth > 0 ? "quote" : "p");
                    mark_block();
                }
            }
            in_leaf = !end;
        } else if (name == "pre" && !end) {
            mark_block();
            // Raw HTML may hold a <pre> of its own; only ours is followed by <code>.
            if (html.compare(i, 5, "<code") != 0) continue;
            auto code_start = html.find('>', i);
            auto code_end = html.find("</code></pre>", code_start);
            // Both results are tested before the increment, which would wrap npos around to 0.
            if (code_start == std::string::npos || code_end == std::string::npos) break;
            ++code_start;
            std::string code = decode_entities(html.substr(code_start, code_end - code_start));
            while (!code.empty() && code.back() == '\n') code.pop_back();
            out.push_back("pre:" + fence::expand_tabs(code));
            // Jumps past the closing tags, so the code's text is never scanned for tags.
            i = code_end + std::string_view("</code></pre>").size();
        } else if (name == "hr") {
            mark_block();
            out.push_back("hr");
        } else if (name == "ul" || name == "ol") {
            if (!end) {
                mark_block();
                // An ol without a start attribute begins at 1. The 7 below is the length of
                // start=" including its quote: in ol start="7" it is found at 3, the value begins
                // at 10 and the closing quote is at 11, which leaves one character.
                std::string start = "1";
                if (auto at = tag.find("start=\""); at != std::string::npos) {
                    start = tag.substr(at + 7, tag.find('"', at + 7) - at - 7);
                }
                out.push_back(name == "ul" ? "ul" : "ol " + start);
                stack.push_back({name});
            } else {
                // Raw HTML in an example can hold closing tags that were never opened, hence the
                // check for an empty stack.
                if (!stack.empty()) stack.pop_back();
                out.push_back("/list");
            }
        } else if (name == "li") {
            if (!end) {
                out.push_back("li");
                stack.push_back({"li"});
                bare_text_open = false;
            } else {
                if (!stack.empty()) stack.pop_back();
                out.push_back("/li");
            }
        } else if (name == "blockquote") {
            if (!end) {
                mark_block();
                // With the quote on top of the stack, a paragraph in a quote inside a list item is
                // not taken for the item's own text.
                stack.push_back({"blockquote"});
                ++quote_depth;
            } else {
                if (!stack.empty()) stack.pop_back();
                if (quote_depth > 0) --quote_depth;
            }
        } else if (name == "table") {
            if (!end) {
                mark_block();
                table_cols = table_rows = 0;
            } else {
                // Written at the closing tag, when the counts are known. Only header cells count
                // as columns and only body rows as rows: two header cells over one body row give
                // "table 2x1".
                out.push_back("table " + std::to_string(table_cols) + "x" + std::to_string(table_rows));
            }
        } else if (name == "thead") {
            in_thead = !end;
        } else if (name == "tbody") {
            in_tbody = !end;
        } else if (name == "th" || name == "td") {
            if (!end && in_thead) ++table_cols;
            in_leaf = !end;
        } else if (name == "tr") {
            if (!end && in_tbody) ++table_rows;
        }
    }
    return out;
}

std::string join(const Kinds& k) {
    std::string s;
    for (const auto& x : k) s += "[" + x + "]";
    return s;
}

// The committed list of examples whose blocks differ on purpose: "number reason".
std::map<std::size_t, std::string> intended_differences() {
    // Without this file the map is empty, and each differing example is then reported as a
    // failure.
    std::ifstream in(fs::path(QARV_FIXTURES_DIR) / "commonmark" / "differences.txt");
    std::map<std::size_t, std::string> out;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::size_t number = 0;
        // Reads the leading number and leaves the rest of the line as the reason. A line without a
        // number ends up under 0 with an empty reason, which the test below rejects.
        fields >> number;
        std::string reason;
        std::getline(fields, reason);
        out[number] = strip(reason);
    }
    return out;
}

// Works in both directions: an unlisted example must match, and a listed one must still differ, so
// an entry that no longer applies has to be removed from the list.
TEST(CommonMark, BlocksMatchTheExpectedHtml) {
    theme::registry::set_active_index(11);
    const auto listed = intended_differences();
    for (const auto& [number, reason] : listed) EXPECT_FALSE(reason.empty()) << "example " << number << " needs a reason";
    for (const auto& ex : examples()) {
        Kinds ours;
        kinds_of(parse::parse(ex.markdown, false).blocks, ours);
        const Kinds expected = html_kinds(ex.html);
        const bool differs = ours != expected;
        if (listed.count(ex.number)) {
            EXPECT_TRUE(differs) << "example " << ex.number << " is listed as a difference but matches";
        } else {
            EXPECT_FALSE(differs) << "example " << ex.number << "\n" << ex.markdown << "ours:     " << join(ours)
                                  << "\nexpected: " << join(expected);
        }
    }
}

}  // namespace
}  // namespace qarv::ui::markdown
