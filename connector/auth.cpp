/*
 * Logs a client in to the Parvane service and turns the answer into a session. new_client creates
 * the transport and records the auth method's secrets. log_in builds the login URL and a JSON body
 * whose keys depend on the auth method (password, key-pair JWT or OAuth), posts it, and returns
 * the session token and any master token. create_session copies the client's settings and all of
 * these secrets into a ParvaneSession, and ConnectTask runs both steps when it is invoked.
 */
#include "connector/auth.hpp"

#include <chrono>

#include "base/json_reader.hpp"
#include "base/json_writer.hpp"
#include "base/utf8.hpp"
#include "connector/keypair.hpp"
#include "connector/redact.hpp"
#include "connector/url.hpp"

namespace vorn {

// Both records are read in object or array form; the array form holds every
// field, optional ones as null.

template <>
struct JsonRecord<connector::LoginResponse> {
  using R = connector::LoginResponse;
  static constexpr JsonRecordDesc<R, 1> desc{
      "struct LoginResponse", {{json_field<&R::token>("token", kRequired)}}, true};
};

template <>
struct JsonRecord<connector::Response> {
  using R = connector::Response;
  // data and success are required while message is optional, so a failed login may carry no
  // message; log_in uses an empty one then.
  static constexpr JsonRecordDesc<R, 3> desc{
      "struct Response",
      {{json_field<&R::data>("data", kRequired), json_field<&R::message>("message", kOptional),
        json_field<&R::success>("success", kRequired)}},
      true};
};

}  // namespace vorn

namespace vorn::connector {

namespace {

// A view over the vector's bytes, with no copy: it is valid only while the vector lives and is
// unchanged.
std::string_view as_text(const std::vector<unsigned char>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::int64_t unix_seconds_now() {
  using namespace std::chrono;
  // Truncated to whole seconds, the form build_login_data passes on as the JWT time.
  return floor<seconds>(system_clock::now()).time_since_epoch().count();
}

// What the method itself holds of secrets.
std::vector<std::string> method_secrets(const ParvaneAuthMethod& auth) {
  // Each branch yields exactly one secret; for a key pair it is the passphrase for the key, read
  // as text, not the key itself.
  if (const auto* password = std::get_if<PasswordAuth>(&auth)) return {password->password};
  if (const auto* key_pair = std::get_if<KeyPairAuth>(&auth)) {
    return {std::string(as_text(key_pair->password))};
  }
  return {std::get<OauthAuth>(auth).token};
}

// A login answer's "data.masterToken", when it has one: not used, but a
// credential all the same, so errors must not show it.
std::string master_token_of(std::string_view body) {
  // Any failure on the way (bad JSON, no data object, a masterToken that is not a string) gives an
  // empty string rather than an error.
  Result<JsonValue> value = parse_json(body);
  if (!value || !value->is_object()) return {};
  const auto& envelope = *value->as_object();
  const auto data = envelope.find("data");
  if (data == envelope.end() || !data->second.is_object()) return {};
  const auto& fields = *data->second.as_object();
  const auto master = fields.find("masterToken");
  if (master == fields.end() || master->second.as_string() == nullptr) return {};
  return *master->second.as_string();
}

// The token becomes the session token; the master token is kept only so it can be added to the
// session's secrets.
struct LoginAnswer {
  std::string token;
  std::string master_token;
};

ConnectorResult<LoginAnswer> log_in(const ParvaneClient& client);

}  // namespace

// Wraps the fields under one "data" key and writes compact JSON, e.g.
// {"data":{"ACCOUNT_NAME":"acme",...}}.
std::string LoginRequest::to_json() const {
  JsonValue::Object body;
  body.try_emplace("data", data);
  return to_json_compact(JsonValue(std::move(body)));
}

Result<LoginResponse> read_login_response(std::string_view text) {
  return decode_json<LoginResponse>(text);
}

Result<Response> read_response(std::string_view body) {
  return decode_json<Response>(body);
}

ConnectorResult<JsonValue::Object> build_login_data(const ParvaneClient& client) {
  return build_login_data(client, unix_seconds_now());
}

// Taking now as a parameter lets the JWT time be fixed; the one-argument form passes the current
// second.
ConnectorResult<JsonValue::Object> build_login_data(const ParvaneClient& client, std::int64_t now) {
  // A generic object: the keys come out in byte order, which is also the
  // order the service documents them in.
  JsonValue::Object data;
  const std::string& account = client.config.account;
  if (const auto* password = std::get_if<PasswordAuth>(&client.auth)) {
    data.emplace("ACCOUNT_NAME", account);
    data.emplace("LOGIN_NAME", client.username);
    data.emplace("PASSWORD", password->password);
  } else if (const auto* key_pair = std::get_if<KeyPairAuth>(&client.auth)) {
    ConnectorResult<std::string> token = build_key_pair_jwt(
        key_pair->encrypted_pem, as_text(key_pair->password), client.username, account, now);
    if (!token) return std::unexpected(std::move(token.error()));
    data.emplace("ACCOUNT_NAME", account);
    data.emplace("AUTHENTICATOR", "PARVANE_JWT");
    data.emplace("LOGIN_NAME", client.username);
    data.emplace("TOKEN", std::move(*token));
  } else {
    // The OAuth body sends neither account nor login name, only the authenticator and the token.
    const auto& oauth = std::get<OauthAuth>(client.auth);
    data.emplace("AUTHENTICATOR", "OAUTH");
    data.emplace("TOKEN", oauth.token);
  }
  return data;
}

// The transport is created first, and its failure comes back wrapped as a transport error; the
// auth method's secrets are then recorded with the client.
ConnectorResult<ParvaneClient> new_client(std::string username, ParvaneAuthMethod auth,
                                          ParvaneClientConfig config, TransportSettings settings) {
  Result<std::shared_ptr<Transport>> transport = Transport::create(std::move(settings));
  if (!transport) return std::unexpected(ConnectorError::transport(std::move(transport.error())));
  SecretHold secrets;
  secrets.add(method_secrets(auth));
  return ParvaneClient{std::move(*transport), std::move(username), std::move(auth),
                       std::move(config), std::move(secrets)};
}

ConnectorResult<std::string> login(const ParvaneClient& client) {
  ConnectorResult<LoginAnswer> answer = log_in(client);
  if (!answer) return std::unexpected(std::move(answer.error()));
  return std::move(answer->token);
}

namespace {

ConnectorResult<LoginAnswer> log_in(const ParvaneClient& client) {
  const ParvaneClientConfig& config = client.config;
  // Also refuses an account that would not make a plain host name.
  ConnectorResult<Url> base =
      build_base_url(config.account, config.host, config.protocol, config.port);
  if (!base) return std::unexpected(std::move(base.error()));
  Result<Url> url = base->join(kLoginPath);
  if (!url) return std::unexpected(ConnectorError::url(url.error().message()));
  // Only the options that are set become query pairs, always in the order warehouse, databaseName,
  // schemaName, roleName.
  url->open_query();
  const auto pair = [&](std::string_view name, const std::optional<std::string>& value) {
    if (value) url->append_query_pair(name, *value);
  };
  pair("warehouse", config.warehouse);
  pair("databaseName", config.database);
  pair("schemaName", config.schema);
  pair("roleName", config.role);

  ConnectorResult<JsonValue::Object> data = build_login_data(client);
  if (!data) return std::unexpected(std::move(data.error()));
  // The key-pair token is a credential too while the login answer may echo it.
  SecretHold sent;
  sent.add(method_secrets(client.auth));
  // The TOKEN value, such as a freshly built JWT, is collected in sent as well.
  if (const auto token = data->find("TOKEN"); token != data->end() && token->second.as_string()) {
    sent.add({*token->second.as_string()});
  }

  HttpRequest request;
  request.method = "POST";
  request.url = url->text();
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = LoginRequest{std::move(*data)}.to_json();

  ConnectorResult<HttpResponse> response = fetch_answer(*client.transport, std::move(request));
  if (!response) return std::unexpected(std::move(response.error()));
  // The bytes are converted lossily, so invalid UTF-8 still yields text for an error message.
  const std::string body = to_lossy_utf8(response->body);
  // Any status outside 200 to 299 fails before the body is decoded; a body that does not decode,
  // or success false, also fails, the latter with the service's message.
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(ConnectorError::communication(body_for_error(body)));
  }
  Result<Response> answer = read_response(body);
  if (!answer) return std::unexpected(ConnectorError::communication(body_for_error(body)));
  if (!answer->success) {
    return std::unexpected(
        ConnectorError::communication(body_for_error(answer->message.value_or(""))));
  }
  // The body is parsed a second time to find the master token, which the decoded Response leaves
  // out.
  return LoginAnswer{std::move(answer->data.token), master_token_of(body)};
}

}  // namespace

// The session shares the client's transport and holds the client's secrets plus both tokens from
// the answer.
ConnectorResult<ParvaneSession> create_session(const ParvaneClient& client) {
  ConnectorResult<LoginAnswer> answer = log_in(client);
  if (!answer) return std::unexpected(std::move(answer.error()));
  const ParvaneClientConfig& config = client.config;
  ParvaneSession session;
  session.transport = client.transport;
  session.account = config.account;
  session.secrets.add(client.secrets);
  session.secrets.add({answer->token, std::move(answer->master_token)});
  session.session_token = std::move(answer->token);
  session.timeout = config.timeout;
  // Host, protocol and port are copied only when a host is configured; otherwise the session keeps
  // its own defaults for all three.
  if (config.host) {
    session.host = config.host;
    session.protocol = config.protocol;
    session.port = config.port;
  }
  return session;
}

// The members are passed as lvalues, so new_client receives copies and the task keeps its own
// values; each call creates a new client and logs in again.
ConnectorResult<ParvaneSession> ConnectTask::operator()() {
  ConnectorResult<ParvaneClient> client = new_client(username, auth, config, settings);
  if (!client) return std::unexpected(std::move(client.error()));
  return create_session(*client);
}

// Only packs the arguments; nothing connects until the task is called.
ConnectTask connect_task(std::string username, ParvaneAuthMethod auth, ParvaneClientConfig config,
                         TransportSettings settings) {
  return ConnectTask{std::move(username), std::move(auth), std::move(config), std::move(settings)};
}

}  // namespace vorn::connector
