/*
 * Serves the built-in grammar files from a table linked into the binary, as views of the binary's
 * own bytes rather than copies, and can give their pages back to the system after use.
 */
#include "ui/highlight/embedded.hpp"

#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#include "common/embedded.hpp"

extern "C" const qarv::embedded::File qarv_grammar_files[];
extern "C" const std::uint64_t qarv_grammar_files_count;

namespace qarv::ui::highlight::embedded {

namespace {

std::span<const qarv::embedded::File> grammar_files() { return {qarv_grammar_files, qarv_grammar_files_count}; }

}  // namespace

std::optional<std::string_view> file(std::string_view name) { return qarv::embedded::find(grammar_files(), name); }

std::vector<std::string_view> names() {
    std::vector<std::string_view> out;
    for (const auto& f : grammar_files()) out.push_back(f.name_view());
    return out;
}

void release(std::string_view bytes) {
    const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
    // The start rounds up and the end down, so a page shared with neighbouring data is kept: with
    // 4096-byte pages, 10000 bytes at 5000 give 8192 to 12288.
    const std::uintptr_t from = (at + page - 1) / page * page;
    const std::uintptr_t to = (at + bytes.size()) / page * page;
    // The bytes are read-only data of the binary: dropped pages read back the same.
    if (from < to) madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
}

}  // namespace qarv::ui::highlight::embedded
