#pragma once

#include <curl/curl.h>

#include <string>

namespace vorn::connector::detail {

// Owns a URL handle of the HTTP library, which parses for the transport and
// the proxy settings.
struct CurlUrl {
  CURLU* handle = curl_url();
  CurlUrl() = default;
  CurlUrl(const CurlUrl&) = delete;
  CurlUrl& operator=(const CurlUrl&) = delete;
  ~CurlUrl() { curl_url_cleanup(handle); }

  // One part of the URL; empty when it has none.
  std::string part(CURLUPart what, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(handle, what, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string out(text);
    curl_free(text);
    return out;
  }
};

}  // namespace vorn::connector::detail
