#pragma once

// libcurl, opened when the warehouse client first needs it rather than by
// the dynamic loader at start: the library and the thirty-odd libraries it
// pulls in cost every command of vorn its start-up time, and only the
// warehouse commands speak HTTPS. The types and constants are still those
// of the installed headers; only the calls go through this table.

#include <curl/curl.h>

#include "base/error.hpp"

namespace vorn::connector {

inline constexpr const char* kCurlLibraryName = "libcurl.so.4";

// The libcurl functions the client calls, each named without its "curl_"
// prefix. Every pointer is set in a loaded table.
struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_free) free = nullptr;

  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;

  decltype(&::curl_multi_init) multi_init = nullptr;
  decltype(&::curl_multi_cleanup) multi_cleanup = nullptr;
  decltype(&::curl_multi_setopt) multi_setopt = nullptr;
  decltype(&::curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&::curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&::curl_multi_perform) multi_perform = nullptr;
  decltype(&::curl_multi_poll) multi_poll = nullptr;
  decltype(&::curl_multi_info_read) multi_info_read = nullptr;
  decltype(&::curl_multi_wakeup) multi_wakeup = nullptr;

  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_dup) url_dup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_url_strerror) url_strerror = nullptr;
};

// Opens the named library and resolves every function of the table. The
// library stays loaded for the rest of the process (libcurl and its TLS
// library are not made to be unloaded). Fails, naming the library and the
// loader's reason, when it is missing or lacks a function.
Result<CurlLibrary> load_curl_library(const char* name);

// libcurl.so.4, loaded on the first call by whichever thread makes it; every
// later call gives the same table, or the same error.
Result<const CurlLibrary*> curl_library();

}  // namespace vorn::connector
