#pragma once

#include <string>

#include "connector/curl_library.hpp"

namespace vorn::connector::detail {

// Owns a URL handle of the HTTP library, which parses for the transport and
// the proxy settings.
struct CurlUrl {
  const CurlLibrary& curl;
  CURLU* handle;
  explicit CurlUrl(const CurlLibrary& library) : curl(library), handle(library.url()) {}
  // Takes over `adopted` (which may be null: out of memory).
  CurlUrl(const CurlLibrary& library, CURLU* adopted) : curl(library), handle(adopted) {}
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  ~CurlUrl() { curl.url_cleanup(handle); }

  // One part of the URL; empty when it has none.
  std::string part(CURLUPart what, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl.url_get(handle, what, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl.free(text);
    return out;
  }

  CURLUcode set(CURLUPart what, const char* text, unsigned flags) {
    return curl.url_set(handle, what, text, flags);
  }
};

}  // namespace vorn::connector::detail
