/*
 * Opens shared libraries and looks up their symbols, keeping the first missing name as the error
 * that makes load return no table.
 */
#include "common/lazy_library.hpp"

#include <dlfcn.h>

namespace qarv::lazy_library {

tl::expected<void*, std::string> open(const char* soname) {
    if (void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL)) return handle;
    const char* why = ::dlerror();
    return tl::unexpected("cannot load " + std::string(soname) + ": " + (why ? why : "unknown error"));
}

void* Symbols::find(const char* name) {
    // Keeps the first missing name from being overwritten by later ones.
    if (error_) return nullptr;
    void* address = ::dlsym(handle_, name);
    if (!address) error_ = std::string(soname_) + " has no " + name;
    return address;
}

}  // namespace qarv::lazy_library
