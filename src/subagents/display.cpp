/*
 * Turns agent names and session statuses into screen text and colours. A name is split into words,
 * and is_lower then decides for each word whether capitalize touches it, so words with capitals of
 * their own stay as written. The status functions are plain mappings, and nothing here keeps state
 * between calls. Word splitting looks at ASCII letters and digits, while the case test works on
 * whole code points.
 */
#include "subagents/display.hpp"

#include <vector>

#include "common/letter_case.hpp"
#include "common/utf8.hpp"
#include "ui/theme/theme.hpp"
#include "utils/fuzzy.hpp"

namespace qarv::subagents::display {

namespace {

// Being ASCII only, these tests see no case change after an accented letter: "caféBar" stays one
// word.
bool name_ascii_upper(char32_t c) { return c >= U'A' && c <= U'Z'; }
bool name_ascii_lower(char32_t c) { return c >= U'a' && c <= U'z'; }
bool name_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// The bytes are a view into the decoded text, which must outlive the NameChar.
struct NameChar {
    char32_t cp;
    std::string_view bytes;
};

std::vector<NameChar> name_chars(std::string_view raw) {
    std::vector<NameChar> out;
    for (std::size_t i = 0; i < raw.size();) {
        const utf8::Decoded d = utf8::decode(raw, i);
        out.push_back(NameChar{d.cp, raw.substr(i, d.len)});
        i += d.len;
    }
    return out;
}

// The words of a name without spaces: split at runs of hyphens and
// underscores, before an upper-case letter that follows a digit or a
// lower-case letter, and before the last letter of an upper-case run that a
// lower-case letter follows.
std::vector<std::string> split_words(std::string_view raw) {
    const std::vector<NameChar> chars = name_chars(raw);
    std::vector<std::string> words;
    std::string current;
    const auto end_word = [&] {
        // Skipping empty words lets leading, trailing and repeated separators vanish. The clear is
        // needed because a moved-from string has no guaranteed content.
        if (!current.empty()) words.push_back(std::move(current));
        current.clear();
    };
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const char32_t c = chars[i].cp;
        if (c == U'-' || c == U'_') {
            end_word();
            continue;
        }
        if (i > 0) {
            const char32_t p = chars[i - 1].cp;
            // "gpt4Mini" splits into "gpt4" and "Mini"; a digit after a letter does not split.
            const bool lower_to_upper = (name_ascii_digit(p) || name_ascii_lower(p)) && name_ascii_upper(c);
            // In "XMLReader" this holds at "R", which has "L" before it and "e" after it, so "XML"
            // ends there. The bounds check keeps a run at the end of the name, such as "myXML",
            // from reading past it.
            const bool run_end = name_ascii_upper(p) && name_ascii_upper(c) && i + 1 < chars.size() && name_ascii_lower(chars[i + 1].cp);
            if (lower_to_upper || run_end) end_word();
        }
        current.append(chars[i].bytes);
    }
    end_word();
    return words;
}

}  // namespace

std::string display_name(std::string_view raw) {
    if (raw.find(' ') != std::string_view::npos) return std::string(raw);
    std::string out;
    for (const std::string& word : split_words(raw)) {
        if (!out.empty()) out.push_back(' ');
        // "XML" is not all lower case and is kept. A name made only of separators has no words and
        // gives an empty text.
        out += is_lower(word) ? capitalize(word) : word;
    }
    return out;
}

std::string status_label(SessionStatus status) {
    switch (status) {
        case SessionStatus::running:
            return "running";
        case SessionStatus::blocked:
            return "blocked";
        case SessionStatus::failed:
            return "failed";
        case SessionStatus::archived:
            return "stopped";
        case SessionStatus::idle:
            return "ready";
        case SessionStatus::unknown:
            break;
    }
    return "unknown";
}

tui::Color status_tone(SessionStatus status) {
    switch (status) {
        case SessionStatus::running:
            return ui::theme::success();
        case SessionStatus::blocked:
            return ui::theme::warning();
        case SessionStatus::failed:
            return ui::theme::error();
        // Idle, archived and unknown sessions share the muted colour.
        default:
            return ui::theme::muted();
    }
}

bool is_active(SessionStatus status) { return status == SessionStatus::running || status == SessionStatus::blocked; }

std::optional<std::string> subagent_loading_status(SessionStatus status) {
    if (status == SessionStatus::running) return "Running";
    if (status == SessionStatus::blocked) return "Waiting for input";
    return std::nullopt;
}

std::string capitalize(std::string_view word) {
    if (word.empty()) return {};
    // A length in bytes, not characters: the "ß" of "ßeta" takes two, and cutting after one would
    // split it.
    const std::size_t first = utf8::decode(word, 0).len;
    return letter_case::to_upper(word.substr(0, first)) + utils::fuzzy::to_lower(word.substr(first));
}

bool is_lower(std::string_view word) {
    std::size_t cased = 0;
    std::size_t lower = 0;
    for (const NameChar& c : name_chars(word)) {
        const bool is_low = letter_case::is_lowercase(c.cp);
        if (is_low || letter_case::is_uppercase(c.cp)) ++cased;
        if (is_low) ++lower;
    }
    // "2fast" counts 4 cased and 4 lower, so it passes; "myAgent" counts 7 and 6 and fails; "42"
    // has no cased character and fails.
    return cased > 0 && cased == lower;
}

}  // namespace qarv::subagents::display
