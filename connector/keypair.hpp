#pragma once

// The token of the key-pair login: a JSON Web Token signed with the user's
// RSA key (RS256), whose issuer names the account, the user and the
// fingerprint of the public key. Everything is computed locally.

#include <cstdint>
#include <string>
#include <string_view>

#include "connector/error.hpp"

namespace vorn {

// Seconds between a token's "iat" and its "exp".
inline constexpr std::int64_t JWT_LIFETIME = 600;

// Bytes that are overwritten with zeros before their memory is given back:
// pass phrases and key material. Moves leave the source empty; there are no
// copies.
class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::string bytes) : bytes_(std::move(bytes)) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes() { wipe(); }

  std::string_view view() const { return bytes_; }
  void wipe();

 private:
  std::string bytes_;
};

// The token for `username` at `account`, signed with the key of
// `encrypted_pem` (an encrypted PKCS#8 key: PBES2 with PBKDF2-HMAC-SHA or
// scrypt, AES-CBC; RSA only) and issued at `now` (seconds since the Unix
// epoch). Fails with Decryption (the key cannot be read), Der (its public
// half cannot be encoded) or JWT (signing failed); no error shows the pass
// phrase or the key.
ConnectorResult<std::string> build_key_pair_jwt(std::string_view encrypted_pem,
                                                std::string_view password,
                                                std::string_view username, std::string_view account,
                                                std::int64_t now);

// "SHA256:" and the Base64 of the SHA-256 of `spki_der`.
std::string public_key_fingerprint(std::string_view spki_der);

// RFC 4648 Base64: the standard alphabet with "=" padding, or the URL-safe
// one without padding.
std::string base64_standard(std::string_view bytes);
std::string base64_url(std::string_view bytes);

}  // namespace vorn
