// Image labels "[Image #N]" in a text: where they are and the numbers they
// carry. The composer binds them to pasted images; the transcript keeps the
// highest number its messages hold, so that new labels are numbered above it.
//
//   for (const auto& l : image_labels::labels_in(text)) ... l.text, l.start, l.end
//   std::uint64_t floor = image_labels::highest_number(text);   // 0 without a label
//
// A label is "[Image #" then one or more ASCII digits then "]".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qarv::image_labels {

struct Label {
    std::string_view text;
    std::size_t start = 0;
    std::size_t end = 0;
};

// The label occurrences, left to right.
std::vector<Label> labels_in(std::string_view text);
// The label texts, left to right.
std::vector<std::string> label_texts(std::string_view text);
// The highest label number in the text (labels whose number overflows are
// ignored), 0 when there is none.
std::uint64_t highest_number(std::string_view text);
// Starts with "[Image #" and ends with "]".
bool is_placeholder(std::string_view alias);

}  // namespace qarv::image_labels
