// libcurl, opened on first use (common/lazy_library.hpp).
//
//   auto& loaded = libcurl::api();
//   if (!loaded) return fail(loaded.error());   // "cannot load libcurl.so.4: ..."
//   const libcurl::Api& curl = *loaded;
//   CURL* easy = curl.easy_init();
//
// The load runs curl_global_init(CURL_GLOBAL_DEFAULT) once, before any other
// call can reach the library: every call goes through the table, and the table
// exists only after the load, which runs once for the whole process however
// many threads ask at the same time. The members are the functions of the same
// name with "curl_" dropped (curl's own headers define some of the full names
// as macros).
#pragma once

#include <curl/curl.h>

#include "common/lazy_library.hpp"

namespace qarv::libcurl {

inline constexpr const char* kSoname = "libcurl.so.4";

#define QARV_LIBCURL_API(X)                                                                     \
    X(easy_init, curl_easy_init)                                                                \
    X(easy_cleanup, curl_easy_cleanup)                                                          \
    X(easy_setopt, curl_easy_setopt)                                                            \
    X(easy_getinfo, curl_easy_getinfo)                                                          \
    X(easy_strerror, curl_easy_strerror)                                                        \
    X(multi_init, curl_multi_init)                                                              \
    X(multi_cleanup, curl_multi_cleanup)                                                        \
    X(multi_setopt, curl_multi_setopt)                                                          \
    X(multi_add_handle, curl_multi_add_handle)                                                  \
    X(multi_remove_handle, curl_multi_remove_handle)                                            \
    X(multi_socket_action, curl_multi_socket_action)                                            \
    X(multi_perform, curl_multi_perform)                                                        \
    X(multi_poll, curl_multi_poll)                                                              \
    X(multi_wakeup, curl_multi_wakeup)                                                          \
    X(multi_info_read, curl_multi_info_read)                                                    \
    X(multi_strerror, curl_multi_strerror)                                                      \
    X(slist_append, curl_slist_append)                                                          \
    X(slist_free_all, curl_slist_free_all)                                                      \
    X(version_info, curl_version_info)

struct Api {
    QARV_LIBCURL_API(QARV_LAZY_MEMBER)
};

// The table, or why libcurl cannot be used; the same answer on every call.
const lazy_library::Loaded<Api>& api();

}  // namespace qarv::libcurl
