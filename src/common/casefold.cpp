#include "common/casefold.hpp"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

#include "common/utf8.hpp"

namespace qarv::casefold {

std::string fold(std::string_view text) {
    // Plain ASCII needs no table: fold it in place.
    bool ascii = true;
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    if (ascii) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    const std::string valid = utf8::to_valid(text);
    utf8proc_uint8_t* mapped = nullptr;
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
                     static_cast<utf8proc_ssize_t>(valid.size()), &mapped, UTF8PROC_CASEFOLD);
    std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(mapped, &std::free);
    // Valid input only fails when memory runs out; the text then stays as it is.
    if (n < 0) return valid;
    return std::string(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(n));
}

bool equal(std::string_view a, std::string_view b) { return a == b || fold(a) == fold(b); }

}  // namespace qarv::casefold
