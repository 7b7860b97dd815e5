#pragma once

// The login: one POST of the account's credentials to the service, whose
// answer holds the session token that every later request of the
// connection carries. Three methods (password, key pair, OAuth); nothing is
// retried, no session is ever renewed, and every failure comes back as one
// ConnectorError.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json_value.hpp"
#include "connector/error.hpp"
#include "connector/session.hpp"
#include "connector/transport.hpp"

namespace vorn::connector {

// Where the login goes, relative to the base URL.
inline constexpr std::string_view kLoginPath = "session/v1/login-request";

// The login body: {"data": {...}}, the keys of the method in byte order,
// written compactly.
struct LoginRequest {
  JsonValue::Object data;

  std::string to_json() const;
};

// The "data" object of an answer to the login.
struct LoginResponse {
  std::string token;
};

// The answer to the login. `data` is required even when `success` is false.
struct Response {
  LoginResponse data;
  std::optional<std::string> message;  // null counts as absent
  bool success = false;
};

// Reads a login answer body (object or array form). The error is the JSON
// reader's; the login replaces it by the body.
Result<Response> read_response(std::string_view body);
Result<LoginResponse> read_login_response(std::string_view text);

// The login keys of the client's method. The key-pair token is signed here,
// at the wall clock's current second; its error ends the login before
// anything is sent.
ConnectorResult<JsonValue::Object> build_login_data(const ParvaneClient& client);

// The same with the time of the key-pair token given.
ConnectorResult<JsonValue::Object> build_login_data(const ParvaneClient& client, std::int64_t now);

// A client with its own HTTPS client, which its sessions share. `settings`
// exist for tests (proxy variables, trust roots); the defaults are the
// real ones.
ConnectorResult<ParvaneClient> new_client(std::string username, ParvaneAuthMethod auth,
                                          ParvaneClientConfig config,
                                          TransportSettings settings = {});

// Logs in and returns the session token.
ConnectorResult<std::string> login(const ParvaneClient& client);

// Logs in anew and makes the session from the client and the token.
ConnectorResult<ParvaneSession> create_session(const ParvaneClient& client);

// The connect step of a warehouse connection, as a task for that
// connection's runtime: builds the client, logs in, drops the client and
// yields the session or the first error.
//
//   ConnectorResult<ParvaneSession> session =
//       runtime.block_on(connect_task(user, PasswordAuth{password}, config)).value();
struct ConnectTask {
  std::string username;
  ParvaneAuthMethod auth;
  ParvaneClientConfig config;
  TransportSettings settings;

  ConnectorResult<ParvaneSession> operator()();
};

ConnectTask connect_task(std::string username, ParvaneAuthMethod auth, ParvaneClientConfig config,
                         TransportSettings settings = {});

}  // namespace vorn::connector
