/*
 * Builds the settings list as a flat sequence of typed rows, with names and values already cut to
 * their column widths. build_lines() picks the flat or the sectioned form and lets push_section()
 * append each section. One running count spans both sections, so titles, headers and spacers never
 * use up a selection index.
 */
#include "ui/config_options.hpp"

namespace qarv::ui::config_options {

namespace {

// The byte length of the first `count` characters of `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
    // Steps over a lead byte and then its continuation bytes (10xxxxxx), so a cut never splits a
    // UTF-8 character.
    std::size_t i = 0;
    while (i < text.size() && count > 0) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
        --count;
    }
    return i;
}

Field field_row(const qarv::config::ConfigField& f, bool selected) {
    return Field{truncate(f.name, kNameChars), truncate(f.display_value(), kValueChars), selected};
}

void push_section(std::vector<Opt>& rows, std::string title,
                  const std::vector<const qarv::config::ConfigField*>& fields, std::size_t& running,
                  std::size_t selected) {
    // An empty section leaves no title behind, and the two spacers appear only between sections.
    if (fields.empty()) return;
    if (!rows.empty()) {
        rows.emplace_back(Spacer{});
        rows.emplace_back(Spacer{});
    }
    rows.emplace_back(Section{std::move(title)});
    rows.emplace_back(Spacer{});
    rows.emplace_back(Header{columns_header()});
    for (const auto* f : fields) {
        rows.emplace_back(field_row(*f, running == selected));
        ++running;
    }
}

}  // namespace

std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (char c : text)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

std::string truncate(std::string_view text, std::size_t maximum) {
    // The ellipsis counts towards the maximum: "abcdef" cut to 4 becomes "abc…".
    if (char_count(text) <= maximum) return std::string(text);
    if (maximum <= 1) return std::string(text.substr(0, prefix_bytes(text, maximum)));
    return std::string(text.substr(0, prefix_bytes(text, maximum - 1))) + "\u2026";
}

std::string columns_header() {
    std::string out = "  SETTING";
    // Padding to 40 columns and adding two spaces puts "VALUE" at column 42, counted from zero.
    out.resize(2 + kNameChars, ' ');
    return out + "  VALUE";
}

std::vector<Opt> build_lines(const qarv::config::ConfigScreen& screen,
                             const std::vector<const qarv::config::ConfigField*>& shown) {
    std::vector<Opt> rows;
    std::size_t running = 0;
    if (qarv::config::is_flat(screen, shown.size())) {
        for (const auto* f : shown) {
            rows.emplace_back(field_row(*f, running == screen.selected));
            ++running;
        }
        return rows;
    }
    std::vector<const qarv::config::ConfigField*> popular;
    std::vector<const qarv::config::ConfigField*> advanced;
    for (const auto* f : shown) (f->popular ? popular : advanced).push_back(f);
    // The popular section must come first: with three popular settings, a selection of 3 marks the
    // first advanced one, whatever their order in `shown`.
    push_section(rows, "Popular settings", popular, running, screen.selected);
    push_section(rows, "Advanced settings", advanced, running, screen.selected);
    return rows;
}

}  // namespace qarv::ui::config_options
