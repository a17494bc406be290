#include "common/libcurl.hpp"

namespace qarv::libcurl {

const lazy_library::Loaded<Api>& api() {
    static const lazy_library::Loaded<Api> loaded = []() -> lazy_library::Loaded<Api> {
        decltype(&::curl_global_init) global_init = nullptr;
        auto table = lazy_library::load<Api>(kSoname, [&](lazy_library::Symbols& sym, Api& t) {
            sym(global_init, "curl_global_init");
            sym(t.easy_init, "curl_easy_init");
            sym(t.easy_cleanup, "curl_easy_cleanup");
            sym(t.easy_setopt, "curl_easy_setopt");
            sym(t.easy_getinfo, "curl_easy_getinfo");
            sym(t.easy_strerror, "curl_easy_strerror");
            sym(t.multi_init, "curl_multi_init");
            sym(t.multi_cleanup, "curl_multi_cleanup");
            sym(t.multi_setopt, "curl_multi_setopt");
            sym(t.multi_add_handle, "curl_multi_add_handle");
            sym(t.multi_remove_handle, "curl_multi_remove_handle");
            sym(t.multi_socket_action, "curl_multi_socket_action");
            sym(t.multi_perform, "curl_multi_perform");
            sym(t.multi_poll, "curl_multi_poll");
            sym(t.multi_wakeup, "curl_multi_wakeup");
            sym(t.multi_info_read, "curl_multi_info_read");
            sym(t.multi_strerror, "curl_multi_strerror");
            sym(t.slist_append, "curl_slist_append");
            sym(t.slist_free_all, "curl_slist_free_all");
            sym(t.version_info, "curl_version_info");
        });
        if (!table) return table;
        if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
            return tl::unexpected("curl_global_init failed: " + std::string(table->easy_strerror(code)));
        return table;
    }();
    return loaded;
}

}  // namespace qarv::libcurl
