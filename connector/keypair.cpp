/*
 * Turns an encrypted PKCS#8 RSA key and a pass phrase into a signed RS256 JSON Web Token.
 * read_private_key parses one PEM block and lets check_scheme refuse unsupported encryption before
 * anything is decrypted. It then decrypts with OpenSSL and checks the RSA key. build_key_pair_jwt
 * fingerprints the DER public key, writes the header and claims as compact JSON, Base64url-encodes
 * them and signs the joined text. OpenSSL objects are held by unique_ptr aliases whose deleters
 * are the library's free functions, and every failure path clears the OpenSSL error queue through
 * crypto_error or refused.
 */
#include "connector/keypair.hpp"

#include <climits>
#include <memory>
#include <optional>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include "base/json_writer.hpp"
#include "base/text_case.hpp"

namespace vorn {

// The moved-from string may still hold bytes in its own buffer, such as a short text kept inline,
// so the source is wiped after its contents are taken.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept : bytes_(std::move(other.bytes_)) {
  other.wipe();
}

// The self-move check keeps the only copy from being wiped; this object's old secret is
// overwritten before its buffer is replaced.
SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    wipe();
    bytes_ = std::move(other.bytes_);
    other.wipe();
  }
  return *this;
}

void SecretBytes::wipe() {
  // The whole capacity: a shorter text may have left older bytes behind it.
  if (bytes_.capacity() > 0) OPENSSL_cleanse(bytes_.data(), bytes_.capacity());
  bytes_.clear();
}

namespace {

// A stateless deleter that calls the OpenSSL free function given as its template argument, so each
// alias below frees its object the library's way.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};

using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using SigPtr = std::unique_ptr<X509_SIG, Deleter<X509_SIG_free>>;
using Pbe2Ptr = std::unique_ptr<PBE2PARAM, Deleter<PBE2PARAM_free>>;
using Pbkdf2Ptr = std::unique_ptr<PBKDF2PARAM, Deleter<PBKDF2PARAM_free>>;
// Frees the decrypted key bytes after overwriting them.
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO_free>>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;

// What PEM_read_bio() hands out, freed when the block goes.
struct PemBlock {
  char* name;
  char* header;
  unsigned char* data;
  long length;
  // Takes the four outputs of one PEM_read_bio call. Copies are deleted so each pointer is freed
  // once, and the DER data, the encrypted key, is zeroed before it is freed.
  PemBlock(char* n, char* h, unsigned char* d, long len)
      : name(n), header(h), data(d), length(len) {}
  PemBlock(const PemBlock&) = delete;
  PemBlock& operator=(const PemBlock&) = delete;
  ~PemBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_clear_free(data, static_cast<std::size_t>(length));
  }
};

// `what`, with OpenSSL's reason for the latest failure when it gave one;
// the error queue is left empty. OpenSSL's reasons never quote the pass
// phrase or the key.
Error crypto_error(std::string_view what) {
  // The latest queued error is reported; when OpenSSL has no reason string for its code,
  // ERR_error_string_n gives the generic error line instead, cut to the buffer.
  const unsigned long code = ERR_peek_last_error();
  std::string reason;
  if (code != 0) {
    if (const char* text = ERR_reason_error_string(code)) {
      reason = text;
    } else {
      char buffer[256];
      ERR_error_string_n(code, buffer, sizeof buffer);
      reason = buffer;
    }
  }
  // Clearing the queue keeps a stale reason from being attached to a later, unrelated failure.
  ERR_clear_error();
  if (reason.empty()) return Error(std::string(what));
  return Error(fmt::format("{}: {}", what, reason));
}

std::string object_name(const ASN1_OBJECT* object) {
  char buffer[128];
  // With a zero last argument OBJ_obj2txt gives a known name or the dotted numeric form. Its
  // result is the full length, which can exceed the buffer, so the copy is cut to what was
  // written.
  const int n = OBJ_obj2txt(buffer, sizeof buffer, object, 0);
  if (n <= 0) return "an unknown algorithm";
  return std::string(buffer, static_cast<std::size_t>(std::min<int>(n, sizeof buffer - 1)));
}

// The parameters of `algor` when they are a DER sequence.
template <typename T>
T* unpack_sequence(const X509_ALGOR* algor, T* (*d2i)(T**, const unsigned char**, long)) {
  // Returns a new structure the caller owns, or nullptr when the parameters are absent, are not a
  // SEQUENCE, or do not parse as T.
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(nullptr, &type, &value, algor);
  if (type != V_ASN1_SEQUENCE || value == nullptr) return nullptr;
  const auto* sequence = static_cast<const ASN1_STRING*>(value);
  const unsigned char* p = ASN1_STRING_get0_data(sequence);
  return d2i(nullptr, &p, ASN1_STRING_length(sequence));
}

// Unknown object identifiers give NID_undef, which every comparison and switch in this file treats
// as unsupported.
int algorithm_nid(const X509_ALGOR* algor) {
  const ASN1_OBJECT* object = nullptr;
  X509_ALGOR_get0(&object, nullptr, nullptr, algor);
  return OBJ_obj2nid(object);
}

// Refusals are this file's own decisions, not OpenSSL failures, so queued OpenSSL errors are
// dropped rather than reported with them.
ConnectorError refused(std::string message) {
  ERR_clear_error();
  return ConnectorError::decryption(Error(std::move(message)));
}

// The scheme must be PBES2 with PBKDF2 (HMAC of SHA-1 or SHA-2) or scrypt,
// and AES in CBC mode. OpenSSL would also decrypt the older PBES1 schemes
// and other ciphers, which are refused here before anything is decrypted.
std::optional<ConnectorError> check_scheme(const X509_SIG* sig) {
  // Returns nothing when the scheme is accepted. Checks go from outer to inner: the scheme, then
  // the key derivation and its PRF, then the cipher. The first mismatch is reported, naming the
  // algorithm found.
  const X509_ALGOR* scheme = nullptr;
  X509_SIG_get0(sig, &scheme, nullptr);
  if (algorithm_nid(scheme) != NID_pbes2) {
    const ASN1_OBJECT* object = nullptr;
    X509_ALGOR_get0(&object, nullptr, nullptr, scheme);
    return refused(
        fmt::format("the key is encrypted with {}; only PBES2 is supported", object_name(object)));
  }
  const Pbe2Ptr pbe2(unpack_sequence(scheme, d2i_PBE2PARAM));
  if (!pbe2 || pbe2->keyfunc == nullptr || pbe2->encryption == nullptr) {
    return refused("the key's PBES2 parameters are malformed");
  }
  switch (algorithm_nid(pbe2->keyfunc)) {
    // scrypt is accepted without looking at its parameters.
    case NID_id_scrypt:
      break;
    case NID_id_pbkdf2: {
      const Pbkdf2Ptr kdf(unpack_sequence(pbe2->keyfunc, d2i_PBKDF2PARAM));
      if (!kdf) return refused("the key's PBKDF2 parameters are malformed");
      if (kdf->prf != nullptr) {  // absent: HMAC-SHA1
        switch (algorithm_nid(kdf->prf)) {
          case NID_hmacWithSHA1:
          case NID_hmacWithSHA224:
          case NID_hmacWithSHA256:
          case NID_hmacWithSHA384:
          case NID_hmacWithSHA512:
          case NID_hmacWithSHA512_224:
          case NID_hmacWithSHA512_256:
            break;
          default: {
            const ASN1_OBJECT* object = nullptr;
            X509_ALGOR_get0(&object, nullptr, nullptr, kdf->prf);
            return refused(fmt::format("PBKDF2 with {} is not supported", object_name(object)));
          }
        }
      }
      break;
    }
    default: {
      const ASN1_OBJECT* object = nullptr;
      X509_ALGOR_get0(&object, nullptr, nullptr, pbe2->keyfunc);
      return refused(fmt::format("the key derivation {} is not supported", object_name(object)));
    }
  }
  switch (algorithm_nid(pbe2->encryption)) {
    case NID_aes_128_cbc:
    case NID_aes_192_cbc:
    case NID_aes_256_cbc:
      break;
    default: {
      const ASN1_OBJECT* object = nullptr;
      X509_ALGOR_get0(&object, nullptr, nullptr, pbe2->encryption);
      return refused(fmt::format("the key's cipher {} is not supported; only AES-CBC is",
                                 object_name(object)));
    }
  }
  return std::nullopt;
}

ConnectorResult<PkeyPtr> read_private_key(std::string_view pem, std::string_view password) {
  // BIO_new_mem_buf and PKCS8_decrypt_ex take int lengths, so longer texts are refused before the
  // casts below.
  if (pem.size() > INT_MAX || password.size() > INT_MAX)
    return std::unexpected(refused("the key is too large"));
  const BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return std::unexpected(ConnectorError::decryption(crypto_error("out of memory")));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  // Only the first PEM block of the text is read; anything after it is ignored.
  if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) {
    return std::unexpected(
        ConnectorError::decryption(crypto_error("no PEM block in the key text")));
  }
  // From here the block owns what PEM_read_bio allocated, so every return below frees it.
  const PemBlock block{name, header, data, length};
  // PEM_STRING_PKCS8 is the label of an encrypted PKCS#8 key; unencrypted and traditional RSA
  // labels are refused here.
  if (std::string_view(name) != PEM_STRING_PKCS8) {
    return std::unexpected(refused(
        fmt::format("the PEM block is labelled \"{}\", not \"{}\"", name, PEM_STRING_PKCS8)));
  }
  if (header != nullptr && *header != '\0') {
    return std::unexpected(refused("the PEM block has header lines"));
  }
  const unsigned char* p = data;
  const SigPtr sig(d2i_X509_SIG(nullptr, &p, length));
  // d2i advances p past what it parsed; stopping short of data + length means trailing bytes,
  // which are refused as well.
  if (!sig || p != data + length) {
    return std::unexpected(ConnectorError::decryption(
        crypto_error("the PEM block is not an EncryptedPrivateKeyInfo")));
  }
  // The scheme is vetted first, so a refused algorithm never runs.
  if (auto error = check_scheme(sig.get())) return std::unexpected(std::move(*error));
  const Pkcs8Ptr info(PKCS8_decrypt_ex(sig.get(), password.data(),
                                       static_cast<int>(password.size()), nullptr, nullptr));
  if (!info) {
    return std::unexpected(ConnectorError::decryption(
        crypto_error("the key cannot be decrypted (is the pass phrase right?)")));
  }
  const ASN1_OBJECT* algorithm = nullptr;
  // Only rsaEncryption keys pass; any other key kind is refused before conversion.
  if (PKCS8_pkey_get0(&algorithm, nullptr, nullptr, nullptr, info.get()) != 1 ||
      OBJ_obj2nid(algorithm) != NID_rsaEncryption) {
    return std::unexpected(refused(fmt::format(
        "the key is {}, not an RSA key", algorithm ? object_name(algorithm) : "of no known kind")));
  }
  PkeyPtr key(EVP_PKCS82PKEY(info.get()));
  if (!key) {
    return std::unexpected(
        ConnectorError::decryption(crypto_error("the decrypted key is not a valid RSA key")));
  }
  // EVP_PKEY_check tests the private key's internal consistency, so a damaged but decryptable key
  // fails here rather than at signing.
  const PkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, key.get(), nullptr));
  if (!check || EVP_PKEY_check(check.get()) != 1) {
    return std::unexpected(ConnectorError::decryption(crypto_error("the RSA key is inconsistent")));
  }
  return key;
}

void write_claim_text(JsonWriter& w, std::string_view key, std::string_view value) {
  w.key(key);
  w.value(value);
}

}  // namespace

std::string base64_standard(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Every 3 bytes become 4 characters, and a last group of 1 or 2 bytes is padded to 4; e.g. 5
  // bytes reserve (5+2)/3*4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  // The 24 bits of three bytes are split into four 6-bit alphabet indices, high bits first.
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One byte left: e.g. "M" (0x4D) gives indices 19 and 16, written as "TQ==".
  if (bytes.size() - i == 1) {
    const unsigned v = at(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += "==";
  } else if (bytes.size() - i == 2) {
    const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

std::string base64_url(std::string_view bytes) {
  // The padding is dropped first, e.g. "TQ==" becomes "TQ", then the two characters that differ in
  // the URL-safe alphabet are swapped.
  std::string out = base64_standard(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

std::string public_key_fingerprint(std::string_view spki_der) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The 32-byte digest encodes to 44 Base64 characters ending in one "=", which the fingerprint
  // keeps.
  EVP_Digest(spki_der.data(), spki_der.size(), digest, &size, EVP_sha256(), nullptr);
  return "SHA256:" + base64_standard(std::string_view(reinterpret_cast<const char*>(digest), size));
}

ConnectorResult<std::string> build_key_pair_jwt(std::string_view encrypted_pem,
                                                std::string_view password,
                                                std::string_view username, std::string_view account,
                                                std::int64_t now) {
  // Errors queued by earlier, unrelated OpenSSL calls are dropped so crypto_error reports only
  // this call's failures.
  ERR_clear_error();
  // The account is cut at its first dot and upper-cased, e.g. "ab123.eu" gives "AB123"; without a
  // dot the whole account is used.
  const std::string account_part = to_upper_ascii(account.substr(0, account.find('.')));
  const std::string user_part = to_upper_ascii(username);

  auto key = read_private_key(encrypted_pem, password);
  if (!key) return std::unexpected(std::move(key.error()));

  unsigned char* der = nullptr;
  // When der is null, i2d_PUBKEY allocates it and writes the SubjectPublicKeyInfo encoding, whose
  // SHA-256 is the fingerprint.
  const int der_size = i2d_PUBKEY(key->get(), &der);
  if (der_size <= 0) {
    return std::unexpected(ConnectorError::der(crypto_error("the public key cannot be encoded")));
  }
  const std::string fingerprint = public_key_fingerprint(
      std::string_view(reinterpret_cast<const char*>(der), static_cast<std::size_t>(der_size)));
  OPENSSL_free(der);

  // Keeps now + JWT_LIFETIME inside int64; e.g. now = INT64_MAX - 599 is refused.
  if (now > INT64_MAX - JWT_LIFETIME) {
    return std::unexpected(ConnectorError::jwt(Error("the token's expiry time is out of range")));
  }
  JsonWriter header(JsonWriter::Style::Compact);
  header.begin_object();
  write_claim_text(header, "typ", "JWT");
  write_claim_text(header, "alg", "RS256");
  header.end_object();
  JsonWriter claims(JsonWriter::Style::Compact);
  claims.begin_object();
  claims.key("exp");
  claims.value(now + JWT_LIFETIME);
  claims.key("iat");
  claims.value(now);
  // The issuer is ACCOUNT.USER.SHA256:<base64>; the subject is the same without the fingerprint.
  write_claim_text(claims, "iss", fmt::format("{}.{}.{}", account_part, user_part, fingerprint));
  write_claim_text(claims, "sub", fmt::format("{}.{}", account_part, user_part));
  claims.end_object();

  // The signing input is the Base64url header and the Base64url claims joined by a dot.
  std::string token = base64_url(std::move(header).take());
  token += '.';
  token += base64_url(std::move(claims).take());

  const MdCtxPtr ctx(EVP_MD_CTX_new());
  std::size_t signature_size = 0;
  // The first EVP_DigestSign has a null buffer, so it only reports the largest signature size. The
  // second writes the signature, and resize keeps the length actually written.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &signature_size,
                     reinterpret_cast<const unsigned char*>(token.data()), token.size()) != 1) {
    return std::unexpected(ConnectorError::jwt(crypto_error("the token cannot be signed")));
  }
  std::string signature(signature_size, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &signature_size,
                     reinterpret_cast<const unsigned char*>(token.data()), token.size()) != 1) {
    return std::unexpected(ConnectorError::jwt(crypto_error("the token cannot be signed")));
  }
  signature.resize(signature_size);
  token += '.';
  token += base64_url(signature);
  return token;
}

}  // namespace vorn
