/*
 * Opens libcurl at run time with dlopen and fills a table of its function pointers by looking up
 * each symbol, stopping at the first one that is absent. curl_library() loads it once per process
 * through a function-local static. Every caller then gets a pointer to that same table, or a copy
 * of the stored load error.
 */
#include "connector/curl_library.hpp"

#include <dlfcn.h>

#include <string>
#include <type_traits>

namespace vorn::connector {

namespace {

std::string loader_error() {
  const char* text = dlerror();
  // dlerror() yields null when the loader recorded no error, so a fixed reason is returned
  // instead.
  return text != nullptr ? text : "unknown reason";
}

}  // namespace

Result<CurlLibrary> load_curl_library(const char* name) {
  const auto failure = [&](const std::string& reason) {
    return fail("the HTTPS library {} could not be loaded: {}", name, reason);
  };
  void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return failure(loader_error());

  CurlLibrary library;
  std::string missing;
  const auto resolve = [&](auto& slot, const char* symbol) {
    // Once a lookup has failed, later ones are skipped, so the error reported is the message of
    // the first missing symbol.
    if (!missing.empty()) return;
    // Clears any earlier loader error so that the message read after dlsym belongs to this lookup.
    dlerror();
    void* address = dlsym(handle, symbol);
    if (address == nullptr) {
      missing = loader_error();
      return;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(address);
  };
  resolve(library.global_init, "curl_global_init");
  resolve(library.free, "curl_free");
  resolve(library.easy_init, "curl_easy_init");
  resolve(library.easy_cleanup, "curl_easy_cleanup");
  resolve(library.easy_setopt, "curl_easy_setopt");
  resolve(library.easy_getinfo, "curl_easy_getinfo");
  resolve(library.easy_strerror, "curl_easy_strerror");
  resolve(library.slist_append, "curl_slist_append");
  resolve(library.slist_free_all, "curl_slist_free_all");
  resolve(library.multi_init, "curl_multi_init");
  resolve(library.multi_cleanup, "curl_multi_cleanup");
  resolve(library.multi_setopt, "curl_multi_setopt");
  resolve(library.multi_add_handle, "curl_multi_add_handle");
  resolve(library.multi_remove_handle, "curl_multi_remove_handle");
  resolve(library.multi_perform, "curl_multi_perform");
  resolve(library.multi_poll, "curl_multi_poll");
  resolve(library.multi_info_read, "curl_multi_info_read");
  resolve(library.multi_wakeup, "curl_multi_wakeup");
  resolve(library.url, "curl_url");
  resolve(library.url_cleanup, "curl_url_cleanup");
  resolve(library.url_dup, "curl_url_dup");
  resolve(library.url_get, "curl_url_get");
  resolve(library.url_set, "curl_url_set");
  resolve(library.url_strerror, "curl_url_strerror");
  if (!missing.empty()) {
    // A table with a null slot is never returned; the library is closed before the failure is
    // reported.
    dlclose(handle);
    return failure(missing);
  }
  return library;
}

Result<const CurlLibrary*> curl_library() {
  static const Result<CurlLibrary> loaded = load_curl_library(kCurlLibraryName);
  if (!loaded) return std::unexpected(loaded.error());
  return &*loaded;
}

}  // namespace vorn::connector
