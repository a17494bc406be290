// The .json files of data/grammars/, built into the binary by the build (one
// `.incbin` each), so highlighting needs no data path at run time.
//
//   std::optional<std::string_view> index = embedded::file("index.json");
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace qarv::ui::highlight::embedded {

// The bytes of the named file; none when no such file was built in.
std::optional<std::string_view> file(std::string_view name);
// Every built-in file name, in name order.
std::vector<std::string_view> names();
// Lets the whole pages of a file's bytes leave resident memory once they
// have been read; a later read loads them again from the binary.
void release(std::string_view bytes);

}  // namespace qarv::ui::highlight::embedded
