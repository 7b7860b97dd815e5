/*
 * Checks that the HTTPS library loads into one shared table of working functions. It also checks
 * that a library that is missing, or present without the needed symbols, gives an error naming the
 * library and quoting the loader's reason. That text must survive being wrapped as a transport
 * error.
 */
#include "connector/curl_library.hpp"

#include <gtest/gtest.h>

#include <string>

#include "connector/error.hpp"

namespace vorn::connector {
namespace {

TEST(CurlLibrary, LoadsEveryFunction) {
  Result<const CurlLibrary*> curl = curl_library();
  ASSERT_TRUE(curl) << curl.error().message();
  // The same table on every call.
  EXPECT_EQ(*curl, *curl_library());
  // Setting a URL and reading its host back calls four loaded entry points in one pass. The host
  // string is released with the table's own free before the URL handle is cleaned up.
  CURLU* url = (*curl)->url();
  ASSERT_NE(url, nullptr);
  EXPECT_EQ((*curl)->url_set(url, CURLUPART_URL, "https://example.test/a", 0), CURLUE_OK);
  char* host = nullptr;
  ASSERT_EQ((*curl)->url_get(url, CURLUPART_HOST, &host, 0), CURLUE_OK);
  EXPECT_STREQ(host, "example.test");
  (*curl)->free(host);
  (*curl)->url_cleanup(url);
}

TEST(CurlLibrary, ALibraryThatWillNotLoadIsAnError) {
  struct Case {
    const char* name;
    const char* reason;  // part of the loader's text
  };
  const Case cases[] = {
      {"libvorn-no-such-library.so.4", "cannot open shared object file"},
      // Present, but not libcurl: the first missing function names itself.
      {"libz.so.1", "undefined symbol: curl_global_init"},
  };
  for (const Case& c : cases) {
    // Each case must fail; the message starts with a fixed sentence naming the library and ends
    // with the dynamic loader's own text.
    Result<CurlLibrary> loaded = load_curl_library(c.name);
    ASSERT_FALSE(loaded) << c.name;
    const std::string message = loaded.error().message();
    EXPECT_TRUE(
        message.starts_with(std::string("the HTTPS library ") + c.name + " could not be loaded: "))
        << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
    // As the client reports it.
    EXPECT_TRUE(display_error(ConnectorError::transport(loaded.error()))
                    .starts_with("HTTP client error: the HTTPS library "));
  }
}

}  // namespace
}  // namespace vorn::connector
