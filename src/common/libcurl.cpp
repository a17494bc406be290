/*
 * Opens libcurl at run time and fills the function table that callers go through. The outcome,
 * table or error text, is settled once in a function-local static and handed out by reference.
 */
#include "common/libcurl.hpp"

namespace qarv::libcurl {

const lazy_library::Loaded<Api>& api() {
    static const lazy_library::Loaded<Api> loaded = []() -> lazy_library::Loaded<Api> {
        // Kept out of the table, so holders of the table are offered no second global set-up.
        decltype(&::curl_global_init) global_init = nullptr;
        auto curl = lazy_library::load<Api>(kSoname, [&](lazy_library::Symbols& symbols, Api& table) {
            symbols(global_init, "curl_global_init");
            QARV_LIBCURL_API(QARV_LAZY_SYMBOL)
        });
        if (!curl) return curl;
        if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
            return tl::unexpected("curl_global_init failed: " + std::string(curl->easy_strerror(code)));
        return curl;
    }();
    return loaded;
}

}  // namespace qarv::libcurl
