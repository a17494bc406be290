// What the benchmarks read of their own process: page faults and where the build is.
#pragma once

#include <sys/resource.h>

#include <filesystem>

namespace qarv::bench {

// Minor page faults so far: a counter of memory first touched, for benchmarks that
// report how much a step allocates.
inline long minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The build folder: benchmarks live in its bench/ folder, beside the programs they start.
inline std::filesystem::path build_dir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
}

}  // namespace qarv::bench
