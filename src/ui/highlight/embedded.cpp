#include "ui/highlight/embedded.hpp"

#include <cstdint>

namespace {

// Laid out by the generated assembly table: name, name length, data, data length.
struct EmbeddedFile {
    const char* name;
    std::uint64_t name_size;
    const char* data;
    std::uint64_t data_size;
};

}  // namespace

extern "C" const EmbeddedFile qarv_grammar_files[];
extern "C" const std::uint64_t qarv_grammar_file_count;

namespace qarv::ui::highlight::embedded {

std::optional<std::string_view> file(std::string_view name) {
    for (std::uint64_t i = 0; i < qarv_grammar_file_count; ++i) {
        const EmbeddedFile& f = qarv_grammar_files[i];
        if (std::string_view(f.name, f.name_size) == name) return std::string_view(f.data, f.data_size);
    }
    return std::nullopt;
}

std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (std::uint64_t i = 0; i < qarv_grammar_file_count; ++i) {
        out.emplace_back(qarv_grammar_files[i].name, qarv_grammar_files[i].name_size);
    }
    return out;
}

}  // namespace qarv::ui::highlight::embedded
