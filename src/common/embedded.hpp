// Data files built into the binary by the build (qarv_embed_files in
// CMakeLists.txt, one `.incbin` each), so that they need no data path at run
// time. Each set is a table of these and its length:
//
//   extern "C" const embedded::File qarv_stress_files[];
//   extern "C" const std::uint64_t qarv_stress_files_count;
//   embedded::find({qarv_stress_files, qarv_stress_files_count}, "demo-history.json");
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qarv::embedded {

// Laid out by the generated assembly table: name, name length, data, data length.
struct File {
    const char* name;
    std::uint64_t name_size;
    const char* data;
    std::uint64_t data_size;

    std::string_view name_view() const { return {name, name_size}; }
    std::string_view bytes() const { return {data, data_size}; }
};

// The bytes of the file called `name` (a NUL follows them), or none.
inline std::optional<std::string_view> find(std::span<const File> files, std::string_view name) {
    for (const File& f : files)
        if (f.name_view() == name) return f.bytes();
    return std::nullopt;
}

}  // namespace qarv::embedded
