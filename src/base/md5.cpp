/*
 * Computes MD5 hex digests through OpenSSL's EVP interface. The MD5 method is fetched once and
 * reused by every call, and failures are reported as std::runtime_error.
 */
#include "base/md5.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace vorn {

namespace {

// Fetched once: an implicit fetch on every digest costs a provider lookup.
const EVP_MD* md5_method() {
  // If the fetch throws, the static stays uninitialised and the next call tries again.
  static const EVP_MD* md = [] {
    EVP_MD* fetched = EVP_MD_fetch(nullptr, "MD5", nullptr);
    if (fetched == nullptr) throw std::runtime_error("MD5 is not available");
    return fetched;
  }();
  return md;
}

}  // namespace

std::string md5_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, md5_method(), nullptr) != 1) {
    throw std::runtime_error("MD5 digest failed");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // Two hex digits per digest byte: MD5's 16 bytes give 32 characters.
  std::string text(2 * length, '0');
  for (unsigned int i = 0; i < length; ++i) {
    text[2 * i] = kHex[digest[i] >> 4];
    text[2 * i + 1] = kHex[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace vorn
