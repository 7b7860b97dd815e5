#pragma once

// The logged-in session and the client that makes it. A session never
// changes after it is made and is shared by reference count: the adapter
// keeps it for the life of a connection, and every query borrows it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "connector/transport.hpp"

namespace vorn::connector {

// Every account has its own host under this domain: "{account}.{service_domain}".
inline constexpr std::string_view service_domain = "parvane.cloud";

struct PasswordAuth {
  std::string password;
};
struct KeyPairAuth {
  std::string encrypted_pem;
  std::vector<unsigned char> password;  // the key's pass phrase
};
struct OauthAuth {
  std::string token;
};
using ParvaneAuthMethod = std::variant<PasswordAuth, KeyPairAuth, OauthAuth>;

struct ParvaneClientConfig {
  std::string account;
  std::optional<std::string> warehouse;
  std::optional<std::string> database;
  std::optional<std::string> schema;
  std::optional<std::string> role;
  // Not used by the login; bounds result polling.
  std::optional<std::chrono::milliseconds> timeout;
  // Replaces the account host; `protocol` and `port` are read only with it.
  std::optional<std::string> host;
  std::optional<std::string> protocol;
  std::optional<std::uint16_t> port;
};

struct ParvaneClient {
  std::shared_ptr<Transport> transport;
  std::string username;
  ParvaneAuthMethod auth;
  ParvaneClientConfig config;
  // The method's password, pass phrase or token, masked in every error
  // while the client or a session of it lives.
  SecretHold secrets{};
};

struct ParvaneSession {
  std::shared_ptr<Transport> transport;
  std::string account;
  std::string session_token;
  std::optional<std::chrono::milliseconds> timeout;
  // Copies of the configuration's values when it has a host; else all absent.
  std::optional<std::string> host;
  std::optional<std::string> protocol;
  std::optional<std::uint16_t> port;
  // The client's secrets and the session and master tokens.
  SecretHold secrets{};
};

}  // namespace vorn::connector
