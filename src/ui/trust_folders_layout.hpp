// The trust dialog's rows for one width: the scrolling body (the warning and
// the detected files) windowed to at most 10 rows, then the fixed footer
// (title, folder, repository, options, help, settings path).
//
//   Layout l = build(dialog, text_width, body_limit);   // l.rows: body window, then footer
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "startup/trust_folders.hpp"
#include "ui/trust_folders_text.hpp"

namespace qarv::ui::trust_folders_layout {

using trust_folders_text::Row;

inline constexpr std::size_t kBodyWindow = 10;

struct Layout {
    bool scrollable = false;
    std::size_t content_rows = 0;
    std::vector<Row> rows;
    std::size_t scroll_rows = 0;
    std::size_t text_width = 0;
    std::size_t offset = 0;
    std::size_t max_offset = 0;
};

Layout build(const qarv::trust_folders::TrustFolders& dialog, std::size_t width, std::size_t height_limit);
std::vector<Row> scroll_content(const qarv::trust_folders::TrustFolders& dialog, std::size_t width);
std::vector<Row> files_section(std::string_view title, const std::vector<std::string>& files, std::size_t width);
std::vector<Row> repo_line(const qarv::trust_folders::TrustFolders& dialog, std::size_t width);
Row options_row(const qarv::trust_folders::TrustFolders& dialog);
Row help_row();

}  // namespace qarv::ui::trust_folders_layout
