// Shared libraries opened on first use instead of being linked, so a session
// that never needs them never maps them.
//
//   #define ZLIB_API(X) X(crc32, crc32) X(adler, adler32)     // X(member, function)
//   struct Zlib {
//       ZLIB_API(QARV_LAZY_MEMBER)   // decltype(&::crc32) crc32; ...: the library's own types
//   };
//   const lazy_library::Loaded<Zlib>& zlib() {
//       static const auto loaded = lazy_library::load<Zlib>(
//           "libz.so.1", [](lazy_library::Symbols& symbols, Zlib& table) { ZLIB_API(QARV_LAZY_SYMBOL) });
//       return loaded;   // a function-local static: opened once, thread-safe
//   }
//   if (!zlib()) return fail(zlib().error());   // "cannot load libz.so.1: ..."
//   zlib()->crc32(0, data, size);
//
// A library is opened by its soname with RTLD_NOW | RTLD_LOCAL, so its symbols
// stay out of the global namespace, and it is never closed: the pointers of a
// table stay valid for the rest of the process. Every symbol a table names is
// resolved at load; one that is missing fails the whole load. Listing a table's
// functions once declares and resolves the same set, so no member is left null.
#pragma once

#include <optional>
#include <string>

#include <tl/expected.hpp>

// For a list of X(member, function): the member of the function's own type, and
// its resolution by `symbols` into `table`.
#define QARV_LAZY_MEMBER(member, function) decltype(&::function) member;
#define QARV_LAZY_SYMBOL(member, function) symbols(table.member, #function);

namespace qarv::lazy_library {

// The handle of `soname`, or "cannot load {soname}: {the loader's reason}".
tl::expected<void*, std::string> open(const char* soname);

// Resolves names in one opened library into typed pointers. After the first
// missing name nothing more is resolved and error() says "{soname} has no {name}".
class Symbols {
public:
    Symbols(void* handle, const char* soname) : handle_(handle), soname_(soname) {}

    template <class Fn>
    void operator()(Fn*& slot, const char* name) {
        slot = reinterpret_cast<Fn*>(find(name));
    }

    const std::optional<std::string>& error() const { return error_; }

private:
    void* find(const char* name);

    void* handle_;
    const char* soname_;
    std::optional<std::string> error_;
};

template <class Table>
using Loaded = tl::expected<Table, std::string>;

// Opens `soname` and fills a table with `fill(Symbols&, Table&)`.
template <class Table, class Fill>
Loaded<Table> load(const char* soname, Fill&& fill) {
    auto handle = open(soname);
    if (!handle) return tl::unexpected(std::move(handle.error()));
    Table table{};
    Symbols symbols(*handle, soname);
    fill(symbols, table);
    if (symbols.error()) return tl::unexpected(*symbols.error());
    return table;
}

}  // namespace qarv::lazy_library
