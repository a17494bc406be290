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

struct Api {
    decltype(&::curl_easy_init) easy_init;
    decltype(&::curl_easy_cleanup) easy_cleanup;
    decltype(&::curl_easy_setopt) easy_setopt;
    decltype(&::curl_easy_getinfo) easy_getinfo;
    decltype(&::curl_easy_strerror) easy_strerror;
    decltype(&::curl_multi_init) multi_init;
    decltype(&::curl_multi_cleanup) multi_cleanup;
    decltype(&::curl_multi_setopt) multi_setopt;
    decltype(&::curl_multi_add_handle) multi_add_handle;
    decltype(&::curl_multi_remove_handle) multi_remove_handle;
    decltype(&::curl_multi_socket_action) multi_socket_action;
    decltype(&::curl_multi_perform) multi_perform;
    decltype(&::curl_multi_poll) multi_poll;
    decltype(&::curl_multi_wakeup) multi_wakeup;
    decltype(&::curl_multi_info_read) multi_info_read;
    decltype(&::curl_multi_strerror) multi_strerror;
    decltype(&::curl_slist_append) slist_append;
    decltype(&::curl_slist_free_all) slist_free_all;
    decltype(&::curl_version_info) version_info;
};

// The table, or why libcurl cannot be used; the same answer on every call.
const lazy_library::Loaded<Api>& api();

}  // namespace qarv::libcurl
