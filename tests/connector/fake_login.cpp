// The fake warehouse's users, sessions and login route. A key-pair login is
// checked the way the service would: the token's RS256 signature against the
// user's public key, and its issuer naming that key's fingerprint.

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cctype>
#include <chrono>
#include <memory>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/text_case.hpp"
#include "connector/fake_warehouse.hpp"

namespace vorn::testing {

namespace {

// Decodes unpadded base64url, six bits per character. Any character outside the URL-safe alphabet,
// '=' included, clears ok and returns empty. Bits left over at the end are dropped: "QQ" holds 12
// bits and yields the single byte 'A'.
std::string base64url_decode(std::string_view text, bool& ok) {
  std::string out;
  unsigned buffer = 0;
  int bits = 0;
  ok = true;
  for (const char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    if (c >= '0' && c <= '9') v = c - '0' + 52;
    if (c == '-') v = 62;
    if (c == '_') v = 63;
    if (v < 0) {
      ok = false;
      return {};
    }
    // Only the lowest bits + 8 bits of buffer are ever read, so high bits shifted out of the
    // unsigned value do not matter.
    buffer = (buffer << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

// Form decoding turns '+' into a space and %XX into that byte. A '%' without two hex digits after
// it is copied as written, so "a%4" stays "a%4".
std::string form_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() &&
               std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Returns the decoded value of the first pair whose decoded name matches. A bare name with no '='
// gives an empty string, and a target without '?' or without the name gives nullopt. For example,
// "?roleName=A%2BB&x" gives "A+B" for roleName.
std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return std::nullopt;
  std::string_view rest = target.substr(q + 1);
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (form_decode(pair.substr(0, eq)) == name) {
      return eq == std::string_view::npos ? std::string() : form_decode(pair.substr(eq + 1));
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return std::nullopt;
}

// Gives nullptr both when the key is missing and when its value is not a string.
const std::string* string_member(const JsonValue::Object& object, std::string_view key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : found->second.as_string();
}

// Either integer storage is accepted. Any other type, such as a float or a string, reads as
// absent, so an "iat" of 1.5 fails the time check.
std::optional<std::int64_t> integer_member(const JsonValue::Object& object, std::string_view key) {
  auto found = object.find(key);
  if (found == object.end()) return std::nullopt;
  if (const auto* i = std::get_if<std::int64_t>(&found->second.storage())) return *i;
  if (const auto* u = std::get_if<std::uint64_t>(&found->second.storage())) {
    return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

Reply json_reply(const JsonValue& body) {
  Reply reply;
  reply.body = to_json_compact(body);
  return reply;
}

// The refusal body carries the code as a string, null data and success false, inside an ordinary
// reply.
Reply refusal(std::string code, std::string message) {
  JsonValue::Object body;
  body.emplace("code", std::move(code));
  body.emplace("data", nullptr);
  body.emplace("message", std::move(message));
  body.emplace("success", false);
  return json_reply(JsonValue(std::move(body)));
}

// Deleters that let unique_ptr release OpenSSL objects on every early return below.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

}  // namespace

// mutex_ guards the account, the users, the sessions and the issue counter for every accessor here
// and for the login lookup.
void FakeWarehouse::set_account(std::string account) {
  std::scoped_lock lock(mutex_);
  account_ = std::move(account);
}

std::string FakeWarehouse::account() const {
  std::scoped_lock lock(mutex_);
  return account_;
}

// A user whose name is already known replaces the earlier entry.
void FakeWarehouse::add_user(FakeUser user) {
  std::scoped_lock lock(mutex_);
  std::string name = user.name;
  users_[std::move(name)] = std::move(user);
}

// The counter is bumped under the lock, so each call gets a distinct token; the first is
// "fake-session-1".
std::string FakeWarehouse::issue_session(FakeSession session) {
  std::scoped_lock lock(mutex_);
  std::string token = "fake-session-" + std::to_string(++issued_);
  sessions_[token] = std::move(session);
  return token;
}

bool FakeWarehouse::session_valid(std::string_view token) const {
  std::scoped_lock lock(mutex_);
  return sessions_.find(token) != sessions_.end();
}

std::optional<FakeSession> FakeWarehouse::session(std::string_view token) const {
  std::scoped_lock lock(mutex_);
  auto found = sessions_.find(token);
  if (found == sessions_.end()) return std::nullopt;
  return found->second;
}

// Expiring an unknown token does nothing.
void FakeWarehouse::expire_session(std::string_view token) {
  std::scoped_lock lock(mutex_);
  auto found = sessions_.find(token);
  if (found != sessions_.end()) sessions_.erase(found);
}

// Returns an empty string when the token passes, otherwise the first failing reason. Checks run in
// order: three parts, base64url, JSON objects, RS256, the signature under the user's key, the
// subject, the issuer naming the key's fingerprint, and the time window.
std::string FakeWarehouse::check_key_pair_token(const FakeUser& user, const std::string& account,
                                                const std::string& token) const {
  if (!user.public_key_pem) return "the user has no public key";
  const std::size_t first = token.find('.');
  const std::size_t second = first == std::string::npos ? first : token.find('.', first + 1);
  // Exactly two dots: none, one, or a third dot all fail here.
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) {
    return "the token is not a JWS compact serialization";
  }
  bool ok_header = false, ok_claims = false, ok_signature = false;
  const std::string header_json = base64url_decode(token.substr(0, first), ok_header);
  const std::string claims_json =
      base64url_decode(token.substr(first + 1, second - first - 1), ok_claims);
  const std::string signature = base64url_decode(token.substr(second + 1), ok_signature);
  if (!ok_header || !ok_claims || !ok_signature) return "the token is not base64url";
  Result<JsonValue> header = parse_json(header_json);
  Result<JsonValue> claims = parse_json(claims_json);
  if (!header || !header->as_object() || !claims || !claims->as_object()) {
    return "the token's header or claims are not JSON objects";
  }
  const std::string* alg = string_member(*header->as_object(), "alg");
  if (alg == nullptr || *alg != "RS256") return "the token is not RS256";

  std::unique_ptr<BIO, BioFree> bio(
      BIO_new_mem_buf(user.public_key_pem->data(), static_cast<int>(user.public_key_pem->size())));
  std::unique_ptr<EVP_PKEY, PkeyFree> key(
      PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return "the user's public key does not read";

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  // The signature covers the header and claims exactly as transmitted, joined by their dot, not
  // the decoded JSON.
  const std::string signed_part = token.substr(0, second);
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                       signature.size(), reinterpret_cast<const unsigned char*>(signed_part.data()),
                       signed_part.size()) != 1) {
    return "the token's signature does not verify";
  }

  // The fingerprint: SHA-256 of the public key's SubjectPublicKeyInfo DER.
  unsigned char* der = nullptr;
  const int der_size = i2d_PUBKEY(key.get(), &der);
  if (der_size <= 0) return "the user's public key does not encode";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned digest_size = 0;
  EVP_Digest(der, static_cast<std::size_t>(der_size), digest, &digest_size, EVP_sha256(), nullptr);
  OPENSSL_free(der);
  // Room for base64 of the largest digest: four characters per three bytes, rounded up, plus the
  // terminator EVP_EncodeBlock writes.
  unsigned char encoded[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
  const int encoded_size = EVP_EncodeBlock(encoded, digest, static_cast<int>(digest_size));
  // Standard padded base64, so a 32-byte SHA-256 gives 44 characters ending in '='.
  const std::string fingerprint = "SHA256:" + std::string(reinterpret_cast<char*>(encoded),
                                                          static_cast<std::size_t>(encoded_size));

  // Only the account up to its first dot counts, and both halves are upper-cased. Account
  // "acct1.eu" with user "user1" gives "ACCT1.USER1".
  const std::string subject =
      to_upper_ascii(account.substr(0, account.find('.'))) + "." + to_upper_ascii(user.name);
  const JsonValue::Object& c = *claims->as_object();
  const std::string* iss = string_member(c, "iss");
  const std::string* sub = string_member(c, "sub");
  if (sub == nullptr || *sub != subject) return "the token names another subject";
  // The issuer must be the subject followed by ".SHA256:" and the fingerprint.
  if (iss == nullptr || *iss != subject + "." + fingerprint) {
    return "the token names another key";
  }
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
  const std::optional<std::int64_t> iat = integer_member(c, "iat");
  const std::optional<std::int64_t> exp = integer_member(c, "exp");
  // Accepted while exp is still ahead and iat is at most 60 seconds ahead of this clock. A missing
  // or non-integer claim also reports expiry.
  if (!iat || !exp || *exp <= now || *iat > now + 60) return "the token has expired";
  return {};
}

// Reads the login body's data object, looks the user up under the lock, checks the credential for
// the chosen authenticator, then issues a session. Every failure returns a JSON refusal instead of
// a session.
Reply FakeWarehouse::login(const LoggedRequest& request) {
  Result<JsonValue> body = parse_json(request.body);
  const JsonValue::Object* data = nullptr;
  if (body && body->as_object()) {
    auto found = body->as_object()->find("data");
    if (found != body->as_object()->end()) data = found->second.as_object();
  }
  // A body that is not JSON, or that lacks a data object, is a plain 400 rather than a refusal.
  if (data == nullptr) {
    Reply reply;
    reply.status = 400;
    reply.body = "{\"message\":\"the login body has no data object\"}";
    return reply;
  }

  const std::string* authenticator = string_member(*data, "AUTHENTICATOR");
  const std::string* login_name = string_member(*data, "LOGIN_NAME");
  const std::string* account_name = string_member(*data, "ACCOUNT_NAME");
  std::optional<FakeUser> user;
  std::string account;
  {
    std::scoped_lock lock(mutex_);
    account = account_;
    // OAuth finds the user by token alone, with no account check. If several users share a token,
    // the last one in map order wins.
    if (authenticator != nullptr && *authenticator == "OAUTH") {
      const std::string* token = string_member(*data, "TOKEN");
      for (const auto& [name, known] : users_) {
        if (token != nullptr && known.oauth_token == *token) user = known;
      }
      if (!user) return refusal("390303", "Invalid OAuth access token.");
    } else {
      // Other logins must name the configured account exactly, case included. An unknown login
      // name is not refused here, so the branch below reports it with its own code.
      if (account_name == nullptr || *account_name != account) {
        return refusal("390201", "The requested account does not exist.");
      }
      auto found = login_name == nullptr ? users_.end() : users_.find(*login_name);
      if (found != users_.end()) user = found->second;
    }
  }

  // No authenticator means a password login, so a user without a stored password can never log in
  // this way.
  if (authenticator == nullptr) {
    const std::string* password = string_member(*data, "PASSWORD");
    if (!user || !user->password || password == nullptr || *password != *user->password) {
      return refusal("390100", "Incorrect username or password was specified.");
    }
  } else if (*authenticator == "PARVANE_JWT") {
    const std::string* token = string_member(*data, "TOKEN");
    // The checker's reason is discarded, so every key-pair failure gets the same refusal.
    if (!user || token == nullptr || !check_key_pair_token(*user, account, *token).empty()) {
      return refusal("390144", "JWT token is invalid.");
    }
  } else if (*authenticator != "OAUTH") {
    return refusal("390100", "Unknown authenticator.");
  }

  FakeSession session;
  session.user = user->name;
  // Session context comes from the login target's query string. Absent parameters stay nullopt,
  // and a parameter without '=' becomes an empty string.
  session.warehouse = query_value(request.target, "warehouse");
  session.database = query_value(request.target, "databaseName");
  session.schema = query_value(request.target, "schemaName");
  session.role = query_value(request.target, "roleName");
  const std::string token = issue_session(std::move(session));

  JsonValue::Object granted;
  granted.emplace("masterToken", "fake-master-" + token);
  granted.emplace("token", token);
  granted.emplace("validityInSeconds", 3600);
  JsonValue::Object answer;
  answer.emplace("code", nullptr);
  answer.emplace("data", std::move(granted));
  answer.emplace("message", nullptr);
  answer.emplace("success", true);
  return json_reply(JsonValue(std::move(answer)));
}

}  // namespace vorn::testing
