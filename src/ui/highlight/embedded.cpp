#include "ui/highlight/embedded.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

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

void release(std::string_view bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::uintptr_t from = (at + page - 1) / page * page;
    const std::uintptr_t to = (at + bytes.size()) / page * page;
    // The bytes are read-only data of the binary: dropped pages read back the same.
    if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace qarv::ui::highlight::embedded
