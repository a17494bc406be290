// Prepared markdown must stay byte for byte what it was when the digests in
// tests/fixtures/markdown/prepared-digests.txt were recorded: every line's
// spans with their text and style, the link runs, the targets, the table
// cells with their spans and `fits_width`, over the CommonMark examples and a
// few larger texts (tables that are stretched, narrowed and scaled, wide
// tables shown as plain lines, Unicode, links), at several widths and option
// sets. A change in how preparation is computed must not change a digest.
//
// After an intended change of the output, record the digests again with
// QARV_RECORD_MARKDOWN_DIGESTS=1 and review the changed lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <map>
#include <sstream>

#include "support/highlight_budget.hpp"
#include "ui/highlight.hpp"
#include "ui/markdown.hpp"
#include "ui/theme/theme.hpp"

namespace qarv::ui::markdown {
namespace {

namespace fs = std::filesystem;

fs::path digest_file() { return fs::path(QARV_FIXTURES_DIR) / "markdown" / "prepared-digests.txt"; }

// FNV-1a, 64 bits: the same digest on every machine.
class Digest {
public:
    // Feeds the bytes, then their count. The count marks where a string ends: without it "ab"
    // followed by "c" would give the same digest as "a" followed by "bc". An empty string still
    // changes the state through its count.
    void bytes(std::string_view s) {
        // Reading the bytes as unsigned matters: where char is signed, a byte such as 0xE4 would
        // be extended with ones and alter the upper bits of the state too, so digests would differ
        // between machines.
        for (unsigned char c : s) {
            h_ ^= c;
            h_ *= 0x100000001b3ULL;
        }
        number(s.size());
    }
    // Takes the value apart by shifts, low byte first, and feeds eight bytes whatever its size, so
    // the machine's byte order has no effect. 0x0102 goes in as 02, 01 and six zeros.
    void number(std::uint64_t v) {
        for (int i = 0; i < 8; ++i) {
            h_ ^= (v >> (8 * i)) & 0xFF;
            h_ *= 0x100000001b3ULL;
        }
    }
    void colour(const std::optional<tui::Color>& c) {
        if (!c) return number(0xFFFF);
        number((static_cast<std::uint64_t>(c->kind) << 24) | (std::uint64_t{c->r} << 16) | (std::uint64_t{c->g} << 8) |
               c->b);
    }
    void style(const tui::Style& s) {
        colour(s.fg);
        colour(s.bg);
        colour(s.underline_color);
        number(s.add_modifier.bits());
        number(s.sub_modifier.bits());
    }
    std::uint64_t value() const { return h_; }

private:
    // Running state, starting at the FNV-1a offset basis. It is carried from call to call, so the
    // order of the calls is part of the result and moving one makes the recorded digests stale.
    std::uint64_t h_ = 0xcbf29ce484222325ULL;
};

// The counts of lines, spans and runs go in ahead of the items they count, so a span that moves
// from one line to the next shows even when the texts read the same.
void add_lines(Digest& d, const LinkedLines& l) {
    d.number(l.len());
    for (std::size_t i = 0; i < l.len(); ++i) {
        const auto& line = l.lines()[i];
        d.style(line.style);
        // Adding one keeps an alignment whose enumerator is 0 apart from no alignment.
        d.number(line.alignment ? static_cast<std::uint64_t>(*line.alignment) + 1 : 0);
        d.number(line.spans.size());
        for (const auto& s : line.spans) {
            d.bytes(s.content);
            d.style(s.style);
        }
        // Runs are matched to lines by index, so runs() must have an entry for every line, empty
        // ones included.
        d.number(l.runs()[i].size());
        for (const auto& r : l.runs()[i]) {
            d.number(r.link);
            d.number(r.col);
            d.number(r.width);
        }
    }
    // The loop above stops at the last line, so a surplus entry in runs() would show only through
    // this count.
    d.number(l.runs().size());
    d.number(l.targets().size());
    for (const auto& t : l.targets()) {
        d.bytes(t.url);
        d.number(static_cast<std::uint64_t>(t.kind));
    }
}

void add_prepared(Digest& d, const PreparedMarkdown& p) {
    add_lines(d, p.lines);
    d.number(p.fits_width);
    d.number(p.cells.size());
    for (const auto& c : p.cells) {
        d.bytes(c.text ? *c.text : "(none)");
        for (std::uint64_t v : {std::uint64_t{c.table}, std::uint64_t{c.row}, std::uint64_t{c.col}, std::uint64_t{c.x},
                                std::uint64_t{c.y}, std::uint64_t{c.width}, std::uint64_t{c.height}})
            d.number(v);
        d.number(c.spans.size());
        for (const auto& s : c.spans) {
            for (std::uint64_t v : {std::uint64_t{s.start}, std::uint64_t{s.end}, std::uint64_t{s.line},
                                    std::uint64_t{s.x_start}, std::uint64_t{s.x_end}})
                d.number(v);
        }
    }
}

// Every way a source is prepared, folded into one digest.
std::uint64_t digest_of(const std::string& source, std::initializer_list<std::uint16_t> widths) {
    // One width gives three option sets times two compact settings, plus one guttered text: seven
    // results, so three widths fold 21 results into one number. A mismatch therefore tells the
    // source but not the width or option set.
    Digest d;
    const RenderOptions option_sets[] = {TRANSCRIPT_OPTIONS, WIDGET_OPTIONS, GUTTER_OPTIONS};
    for (std::uint16_t width : widths) {
        for (const auto& o : option_sets) {
            for (bool compact : {false, true}) add_prepared(d, prepare(source, width, o, compact));
        }
        add_lines(d, guttered(source, width, tui::colors::Cyan));
    }
    return d.value();
}

// --- Sources --------------------------------------------------------------

std::string digest_replace_all(std::string s, std::string_view from, std::string_view to) {
    // Stepping by the length of the replacement passes over the inserted text, so a replacement
    // that contains the searched text is not replaced again. The searched text must not be empty,
    // or the loop would not end.
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
    return s;
}

std::vector<std::string> commonmark_examples() {
    std::ifstream in(fs::path(QARV_FIXTURES_DIR) / "commonmark" / "gfm-0.29.txt");
    const std::string fence = std::string(32, '`');
    std::vector<std::string> out;
    // 0 is outside an example, 1 inside its Markdown, 2 in the expected output after the lone dot,
    // which is skipped until the closing fence.
    int state = 0;
    std::string current;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(fence + " example", 0) == 0) {
            state = 1;
            current.clear();
        } else if (state != 0 && line == fence) {
            state = 0;
            out.push_back(digest_replace_all(current, "→", "\t"));
        } else if (state == 1 && line == ".") {
            state = 2;
        } else if (state == 1) {
            current += line + "\n";
        }
    }
    return out;
}

std::string table(std::size_t rows, std::size_t cols, std::string_view cell) {
    std::string s = "|";
    for (std::size_t c = 0; c < cols; ++c) s += " h" + std::to_string(c) + " |";
    s += "\n|";
    for (std::size_t c = 0; c < cols; ++c) s += "---|";
    s += "\n";
    for (std::size_t r = 0; r < rows; ++r) {
        s += "|";
        // The digit varies the cells without changing their width: in row 1 of three columns, 7, 8
        // and 9 modulo 5 give 2, 3 and 4.
        for (std::size_t c = 0; c < cols; ++c) (s += " ") += std::string(cell) + std::to_string((r * 7 + c) % 5) + " |";
        s += "\n";
    }
    return s;
}

// The keys name the digests in the recorded file, so renaming one orphans its record, and the
// prefix "example " also selects the widths in the test.
std::map<std::string, std::string> sources() {
    std::map<std::string, std::string> out;
    const auto examples = commonmark_examples();
    for (std::size_t i = 0; i < examples.size(); ++i) out["example " + std::to_string(i + 1)] = examples[i];
    const std::string chunk =
        "## Section\n\nSome *emphasis*, **strong** text, `inline code` and a [link](https://example.org) "
        "with a bare address example.com in it.\n\n- first item\n- second item\n  1. nested\n  2. again\n\n"
        "```cpp\nint main() {\n\treturn 0;\n}\n```\n\n| a | b |\n|---|---|\n| one | two |\n\n> quoted line\n\n";
    out["answer"] = chunk + chunk + chunk;
    out["narrowed table"] = table(12, 6, "some words here and there ");
    out["scaled table"] = table(6, 40, "some words here ");
    out["stretched table"] = table(4, 3, "x");
    out["linked table"] = "| **bold** [l](https://a.io) | `c` 中文 |\n|---|---|\n| see www.example.com. | é\u0301 👨‍👩‍👧 |\n| one |\n";
    // Tables next to other text: in a quote, in a list item, between linked paragraphs, two in a row.
    out["tables among text"] =
        "see a.io first\n\n> quoted\n>\n> | q | [r](https://r.org) |\n> |---|---|\n> | 1 | b.io |\n> after\n\n"
        "- item\n\n  | i | j |\n  |---|---|\n  | x | y |\n- next\n\n| a |\n|---|\n| c.io |\n\n| b | c |\n|---|---|\n"
        "| *e* | `f` |\n\nend d.io\n";
    out["wide table"] = "text before\n\n" + table(3, 300, "x") + "\ntext after\n";
    out["unicode"] =
        "# 中文标题 with wide text\n\nCombining e\u0301 and emoji 👨‍👩‍👧‍👦 flags 🇩🇪🇫🇷, tabs\tand\u00a0nbsp, "
        "ideographic\u3000space; a very-long-word-without-any-break-" + std::string(90, 'w') +
        " end.\n\n> quote with [a link that wraps over several rows of text](https://example.org/path?q=1) "
        "and mail me@example.de or see (http://x.org/a).\n\n1. nine\n2. ten\n   - deep\n     - deeper **bold *both***\n\n"
        "---\n\n    indented code\n\t\twith tabs\n\n~~~python title=x\ndef f():\n\treturn 1\n~~~\n\nhard  \nbreak\\\nend "
        "![img](https://i.png \"t\") [![in](https://a.png)](https://b.org) ~~gone~~\n";
    return out;
}

TEST(MarkdownDigests, PreparedTextIsUnchanged) {
    // Styles carry the theme's colours into the digests, so the theme has to be fixed before
    // anything is prepared.
    theme::registry::set_active_index(11);
    // Fences are coloured only within the highlighter's time budget, which a
    // sanitizer build on a busy machine can exceed: the digests hold coloured fences.
    qarv::test::LiftedHighlightBudget lifted;
    const auto all = sources();
    std::map<std::string, std::uint64_t> got;
    for (const auto& [name, source] : all) {
        const bool example = name.rfind("example ", 0) == 0;
        got[name] = example ? digest_of(source, {1, 20, 80}) : digest_of(source, {0, 7, 20, 80, 100});
    }

    // Only the presence of the variable counts, so even an empty value or 0 records. The skip
    // leaves the test here, before any comparison.
    if (std::getenv("QARV_RECORD_MARKDOWN_DIGESTS")) {
        fs::create_directories(digest_file().parent_path());
        std::ofstream out(digest_file());
        for (const auto& [name, value] : got) out << std::hex << value << ' ' << name << '\n';
        GTEST_SKIP() << "recorded " << got.size() << " digests";
    }

    std::map<std::string, std::uint64_t> expected;
    std::ifstream in(digest_file());
    ASSERT_TRUE(in) << digest_file();
    for (std::string line; std::getline(in, line);) {
        // Names contain spaces, so only the first one separates: "9f example 12" is 0x9f for
        // "example 12".
        const auto space = line.find(' ');
        ASSERT_NE(space, std::string::npos) << line;
        expected[line.substr(space + 1)] = std::stoull(line.substr(0, space), nullptr, 16);
    }
    // The loop below walks the computed digests only; a recorded name that no longer has a source
    // shows up through this count.
    EXPECT_EQ(expected.size(), got.size());
    for (const auto& [name, value] : got) {
        auto at = expected.find(name);
        ASSERT_NE(at, expected.end()) << name << " has no recorded digest";
        EXPECT_EQ(at->second, value) << name << " is prepared differently:\n" << all.at(name);
    }
}

}  // namespace
}  // namespace qarv::ui::markdown
