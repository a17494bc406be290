// The edit preview of a "file_edit" approval: the whole lines the edit would change,
// read from the file on disk, in the shape a finished edit reports.
//
//   approval::preview::load(app);              // after a callback is shown
//   auto out = approval::preview::build(input, base_dir);   // blocking-pool work
//
// No preview (never a cut one) for an input without a string "filePath", a path that
// is not a regular file (checked before it is opened, so a device or a FIFO is never
// opened), a file that cannot be opened without blocking, is over 4 MiB or is not
// UTF-8, an edit whose old and new strings are not strings, more than 1024 places or
// more than 4 MiB of old and new text. A string that is not found, or is only line
// feeds, gives one place as sent, without a line number.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/effect_output.hpp"
#include "server/json.hpp"

namespace qarv::app {
struct App;
}

namespace qarv::approval::preview {

using server::effect_output::FileEditEffectOccurrence;
using server::effect_output::FileEditEffectOutput;
using server::json::Json;
using Occurrences = std::vector<FileEditEffectOccurrence>;

inline constexpr std::size_t kMaxFileBytes = 4'194'304;
inline constexpr std::size_t kMaxTextBytes = 4'194'304;
inline constexpr std::size_t kMaxOccurrences = 1024;

// Starts the preview task for the shown callback when its kind is "file_edit".
void load(app::App& app);

// "filePath" itself when absolute, else joined to `base` (or ".").
std::filesystem::path resolve(std::string_view file_path, const std::optional<std::string>& base);
std::optional<FileEditEffectOutput> build(const Json& input, const std::optional<std::string>& base);

// The file's text: a regular file before it is opened and once it is open,
// opened without blocking, at most kMaxFileBytes, valid UTF-8.
std::optional<std::string> read_text(const std::filesystem::path& path);

std::optional<Occurrences> single_occurrences(std::string_view text, const Json& input);
std::optional<Occurrences> batch_occurrences(std::string_view text, const Json& changes);
std::optional<Occurrences> occurrences(std::string_view text, std::string_view old_string,
                                       std::string_view new_string, bool replace_all);

// The old and new texts' lengths added up, saturating.
std::size_t occurrence_bytes(const Occurrences& list);

}  // namespace qarv::approval::preview
