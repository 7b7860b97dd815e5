/*
 * Tests logging in to the warehouse service against an in-process fake that records every request.
 * A client is built from a user, an authentication method (password, OAuth token or encrypted RSA
 * key) and a configuration, with proxy variables hidden. login posts one JSON body and returns the
 * session token or a typed error. The tests check the query and body, how each answer shape maps
 * to a token or an error, and that messages mask secret values, cut long bodies and drop URL
 * queries. They also check that a redirect to another origin fails with nothing sent there, and
 * that sessions share the client's transport.
 */
#include "connector/auth.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "connector/fake_warehouse.hpp"
#include "connector/keypair.hpp"
#include "connector/runtime.hpp"

namespace vorn::connector {
namespace {

using namespace std::chrono_literals;
using testing::FakeUser;
using testing::FakeWarehouse;
using testing::Fault;
using ::testing::HasSubstr;
using testing::Reply;
using ::testing::StartsWith;

// Pass phrase of the encrypted test keys; key_pair uses it unless given another.
constexpr std::string_view kPass = "correct horse battery staple";

// No proxy variables, whatever the machine running the tests has set.
TransportSettings quiet_settings() {
  TransportSettings settings;
  // Every lookup returns no value, so the transport sees no proxy setting at all.
  settings.env = [](const std::string&) { return std::optional<std::string>(); };
  return settings;
}

// A configuration that reaches `fake` over plain http on loopback.
ParvaneClientConfig config_for(const FakeWarehouse& fake) {
  ParvaneClientConfig config;
  config.account = fake.account();
  config.host = fake.host();
  config.protocol = "http";
  config.port = static_cast<std::uint16_t>(fake.port());
  return config;
}

// Goes through new_client so each test passes its checks; EXPECT_TRUE records a failure to build.
ParvaneClient client_for(std::string user, ParvaneAuthMethod auth, ParvaneClientConfig config) {
  ConnectorResult<ParvaneClient> client =
      new_client(std::move(user), std::move(auth), std::move(config), quiet_settings());
  EXPECT_TRUE(client.has_value());
  return std::move(*client);
}

// The key file's text and the pass phrase as raw bytes, the form KeyPairAuth holds.
KeyPairAuth key_pair(std::string_view file, std::string_view pass = kPass) {
  return KeyPairAuth{testing::read_test_file(file),
                     std::vector<unsigned char>(pass.begin(), pass.end())};
}

// The public half of the RSA key in a PEM file of the test data.
std::string public_key_of(std::string_view file) {
  const std::string pem = testing::read_test_file(file);
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(in, nullptr, nullptr, nullptr);
  BIO* out = BIO_new(BIO_s_mem());
  EXPECT_TRUE(key != nullptr && PEM_write_bio_PUBKEY(out, key) == 1);
  char* data = nullptr;
  // BIO_get_mem_data only points into the memory BIO, so the text is copied before the BIO is
  // freed.
  const long size = BIO_get_mem_data(out, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(out);
  EVP_PKEY_free(key);
  BIO_free(in);
  return text;
}

// Renders a result as one comparable string: either the token, or the error kind's name followed
// by its display message.
std::string outcome(const ConnectorResult<std::string>& token) {
  if (token) return "token " + *token;
  return std::string(token.error().name()) + ": " + display_error(token.error());
}

// Each case sets a different subset of warehouse, database, schema and role. Only the set ones
// appear in the query, form-encoded with spaces as plus, and the question mark stays even when
// none is set.
TEST(Login, RequestShape) {
  struct Case {
    const char* name;
    std::optional<std::string> warehouse, database, schema, role;
    const char* target;
  };
  const Case cases[] = {
      {"all four", "wh", "db", "sch", "analyst",
       "/session/v1/login-request?warehouse=wh&databaseName=db&schemaName=sch&roleName=analyst"},
      {"no role", "wh", "db", "sch", std::nullopt,
       "/session/v1/login-request?warehouse=wh&databaseName=db&schemaName=sch"},
      {"none", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
       "/session/v1/login-request?"},
      {"form-encoded", "my wh", "a&b", "x=y", "r/ö",
       "/session/v1/login-request?warehouse=my+wh&databaseName=a%26b&schemaName=x%3Dy&roleName=r%"
       "2F%C3%B6"},
  };
  FakeWarehouse fake;
  fake.set_account("acme.eu-west");
  // The double quote in the password checks that it is escaped in the JSON body.
  fake.add_user({.name = "alice", .password = "pa\"ss"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case logs in anew, so the log holds only its own request.
    fake.clear_log();
    ParvaneClientConfig config = config_for(fake);
    config.warehouse = c.warehouse;
    config.database = c.database;
    config.schema = c.schema;
    config.role = c.role;
    config.timeout = 30s;  // the login has no use for it
    ParvaneClient client = client_for("alice", PasswordAuth{"pa\"ss"}, config);
    ConnectorResult<std::string> token = login(client);
    ASSERT_TRUE(token.has_value()) << outcome(token);
    EXPECT_TRUE(fake.session_valid(*token));

    const auto log = fake.requests();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].method, "POST");
    EXPECT_EQ(log[0].target, c.target);
    // The whole account, dots and all, as configured.
    EXPECT_EQ(
        log[0].body,
        R"({"data":{"ACCOUNT_NAME":"acme.eu-west","LOGIN_NAME":"alice","PASSWORD":"pa\"ss"}})");
    EXPECT_EQ(log[0].header("Content-Type"), "application/json");
    EXPECT_EQ(log[0].header("Accept"), "*/*");
    EXPECT_EQ(log[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(log[0].header("Accept-Encoding"), "gzip");
  }
  // The login asked for its context, which the session keeps.
  const auto session = fake.session("fake-session-1");
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->user, "alice");
  EXPECT_EQ(session->role, "analyst");
}

// The transport is null because building login data sends nothing. Password bodies carry account,
// user and password, with the newline escaped. OAuth bodies carry only the authenticator and the
// token.
TEST(Login, BodiesOfTheThreeMethods) {
  ParvaneClientConfig config;
  config.account = "acme.eu";
  const ParvaneClient password{nullptr, "bob", PasswordAuth{"s3cr\xC3\xA9t\n"}, config};
  ConnectorResult<JsonValue::Object> data = build_login_data(password);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(LoginRequest{*data}.to_json(),
            "{\"data\":{\"ACCOUNT_NAME\":\"acme.eu\",\"LOGIN_NAME\":\"bob\",\"PASSWORD\":"
            "\"s3cr\xC3\xA9t\\n\"}}");

  const ParvaneClient oauth{nullptr, "bob", OauthAuth{"tok-1"}, config};
  data = build_login_data(oauth);
  ASSERT_TRUE(data.has_value());
  EXPECT_EQ(LoginRequest{*data}.to_json(), R"({"data":{"AUTHENTICATOR":"OAUTH","TOKEN":"tok-1"}})");

  const ParvaneClient key{nullptr, "bob", key_pair("rsa_pbkdf2_sha256.p8"), config};
  // A fixed issue time makes the signed token reproducible, so it can be compared with one built
  // directly from the same inputs.
  data = build_login_data(key, 1700000000);
  ASSERT_TRUE(data.has_value());
  std::vector<std::string> keys;
  // Keys come out in the object's own order, which the expected list matches.
  for (const auto& [k, v] : *data) keys.push_back(k);
  EXPECT_EQ(keys,
            (std::vector<std::string>{"ACCOUNT_NAME", "AUTHENTICATOR", "LOGIN_NAME", "TOKEN"}));
  EXPECT_EQ(*data->at("ACCOUNT_NAME").as_string(), "acme.eu");
  EXPECT_EQ(*data->at("AUTHENTICATOR").as_string(), "PARVANE_JWT");
  EXPECT_EQ(*data->at("LOGIN_NAME").as_string(), "bob");
  EXPECT_EQ(*data->at("TOKEN").as_string(),
            *build_key_pair_jwt(testing::read_test_file("rsa_pbkdf2_sha256.p8"), kPass, "bob",
                                "acme.eu", 1700000000));
}

// Both encrypted key files, each encrypted a different way, hold the key whose public half the
// fake knows. Five requests reach the fake because every attempt here gets past the client's own
// checks, including the two rejected ones.
TEST(Login, KeyPairAndOauthCheckedByTheFake) {
  FakeWarehouse fake;
  fake.add_user({.name = "kp_user",
                 .public_key_pem = testing::read_test_file("rsa_public.pem"),
                 .oauth_token = "oauth-123"});
  // A user whose public key is not the signing one.
  fake.add_user({.name = "other_key", .public_key_pem = public_key_of("server.key")});

  EXPECT_TRUE(login(client_for("kp_user", key_pair("rsa_pbkdf2_sha256.p8"), config_for(fake))));
  EXPECT_TRUE(login(client_for("kp_user", key_pair("rsa_scrypt.p8"), config_for(fake))));
  EXPECT_THAT(
      outcome(login(client_for("other_key", key_pair("rsa_pbkdf2_sha256.p8"), config_for(fake)))),
      StartsWith("Communication: communication error: {\"code\":\"390144\""));

  // The OAuth login ignores the user name: the fake finds the user by token, so the session
  // belongs to kp_user.
  ConnectorResult<std::string> oauth =
      login(client_for("ignored", OauthAuth{"oauth-123"}, config_for(fake)));
  ASSERT_TRUE(oauth.has_value()) << outcome(oauth);
  EXPECT_EQ(fake.session(*oauth)->user, "kp_user");
  EXPECT_THAT(outcome(login(client_for("kp_user", OauthAuth{"oauth-999"}, config_for(fake)))),
              HasSubstr("Invalid OAuth access token."));
  ASSERT_EQ(fake.requests().size(), 5u);
}

// Each case fails inside the client: an account with characters other than letters, digits, dot,
// underscore and hyphen, a port on a file URL, a wrong pass phrase, or an unencrypted key. Only
// the start of the message is compared, and no request may reach the fake.
TEST(Login, FailuresBeforeAnythingIsSent) {
  FakeWarehouse fake;
  struct Case {
    const char* name;
    std::string account;
    ParvaneAuthMethod auth;
    std::optional<std::string> protocol;
    const char* expected;
  };
  const Case cases[] = {
      {"an account that would move the host", "evil.com#", PasswordAuth{"pw"}, "http",
       "Url: url error: the account may hold only letters, digits, '.', '_' and '-'"},
      {"an account with a slash", "a/b", PasswordAuth{"pw"}, "http",
       "Url: url error: the account may hold only letters, digits, '.', '_' and '-'"},
      {"a port on a file URL", "testacct", PasswordAuth{"pw"}, "file",
       "Url: url error: invalid base url port"},
      {"a key that does not decrypt", "testacct", key_pair("rsa_pbkdf2_sha256.p8", "wrong"), "http",
       "Decryption"},
      {"an unencrypted key", "testacct", key_pair("rsa_plain.p8"), "http", "Decryption"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParvaneClientConfig config = config_for(fake);
    config.account = c.account;
    config.protocol = c.protocol;
    const std::string got = outcome(login(client_for("alice", c.auth, config)));
    EXPECT_EQ(got.substr(0, std::string_view(c.expected).size()), c.expected) << got;
  }
  EXPECT_TRUE(fake.requests().empty());
}

// Covers the object form and the three-element array form of data, message and success, where data
// is an object with a token or an array holding it first. A non-success status always quotes the
// body with token values masked. With status 200 and success false, a data object makes the
// message the error, empty when the message is absent or null; absent or null data quotes the
// body. Duplicate keys, a string success, trailing text and a wrong element count are rejected.
TEST(Login, AnswerTable) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    const char* expected;  // "token X", or the error
  };
  const std::string envelope = R"({"data":null,"message":"Incorrect password","success":false})";
  const Case cases[] = {
      {"401 with a failure envelope", 401, envelope,
       R"(Communication: communication error: {"data":null,"message":"Incorrect password","success":false})"},
      {"500 with text", 500, "internal trouble",
       "Communication: communication error: internal trouble"},
      {"success false with a message", 200,
       R"({"data":{"token":"t"},"message":"Incorrect password","success":false})",
       "Communication: communication error: Incorrect password"},
      {"success false without a message", 200, R"({"data":{"token":"t"},"success":false})",
       "Communication: communication error: "},
      {"success false with a null message", 200,
       R"({"data":{"token":"t"},"message":null,"success":false})",
       "Communication: communication error: "},
      {"success false without data", 200, R"({"message":"no","success":false})",
       R"(Communication: communication error: {"message":"no","success":false})"},
      {"success false with null data", 200, envelope,
       R"(Communication: communication error: {"data":null,"message":"Incorrect password","success":false})"},
      {"extra keys", 200,
       R"({"code":null,"data":{"token":"tok","masterToken":"m","validity":3},"success":true,"x":[1,{}]})",
       "token tok"},
      {"message ignored on success", 200,
       R"({"data":{"token":"tok"},"message":"hi","success":true})", "token tok"},
      {"array form", 200, R"([{"token":"tok"},null,true])", "token tok"},
      {"array form inside out", 200, R"([["tok"],"msg",true])", "token tok"},
      {"array of two", 200, R"([{"token":"tok"},true])",
       R"(Communication: communication error: [{"token":"***"},true])"},
      {"data array of two", 200, R"([["tok","x"],null,true])",
       R"(Communication: communication error: [["tok","x"],null,true])"},
      {"token twice", 200, R"({"data":{"token":"a","token":"b"},"success":true})",
       R"(Communication: communication error: {"data":{"token":"***","token":"***"},"success":true})"},
      {"success as a string", 200, R"({"data":{"token":"a"},"success":"true"})",
       R"(Communication: communication error: {"data":{"token":"***"},"success":"true"})"},
      {"text after the value", 200, R"({"data":{"token":"a"},"success":true} x)",
       R"(Communication: communication error: {"data":{"token":"***"},"success":true} x)"},
      {"white space around", 200, " \t\r\n{\"data\":{\"token\":\"a\"},\"success\":true}\n ",
       "token a"},
      {"invalid UTF-8", 502, "bad \xFF\xFE byte",
       "Communication: communication error: bad \xEF\xBF\xBD\xEF\xBF\xBD byte"},
      {"not JSON", 200, "<html>", "Communication: communication error: <html>"},
  };
  FakeWarehouse fake;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each row replaces the login route; the handler reads c by reference, which stays alive
    // through the login in the same iteration.
    fake.route("POST", FakeWarehouse::kLoginTarget, [&](const testing::LoggedRequest&) {
      Reply reply;
      reply.status = c.status;
      reply.body = c.body;
      return reply;
    });
    EXPECT_EQ(outcome(login(client_for("alice", PasswordAuth{"pw"}, config_for(fake)))),
              c.expected);
  }
}

// A 503 body holds several secret values and a 5000-character field. The message masks the values,
// keeps the URL but drops its query, and is cut well below the body's length, with a note of the
// total size.
TEST(Login, MessagesNeverQuoteWholeBodiesOrSecrets) {
  FakeWarehouse fake;
  const std::string body = R"({"data":{"token":"SESSION-SECRET","masterToken":"MASTER-SECRET",)"
                           R"("qrmk":"KEY-SECRET","url":"https://store.example/c?sig=SIGNED"},)"
                           R"("note":")" +
                           std::string(5000, 'x') + R"("})";
  fake.fault(FakeWarehouse::kLoginTarget, Fault::with_status(503, body));
  ConnectorResult<std::string> token =
      login(client_for("alice", PasswordAuth{"pw"}, config_for(fake)));
  ASSERT_FALSE(token.has_value());
  ASSERT_EQ(token.error().kind(), ConnectorError::Kind::Communication);
  const std::string message = display_error(token.error());
  EXPECT_EQ(message.find("SECRET"), std::string::npos) << message;
  EXPECT_EQ(message.find("SIGNED"), std::string::npos) << message;
  EXPECT_NE(message.find(R"("token":"***","masterToken":"***","qrmk":"***")"), std::string::npos);
  EXPECT_NE(message.find("https://store.example/c\""), std::string::npos);
  EXPECT_LT(message.size(), 1200u);
  EXPECT_NE(message.find(" bytes in all)"), std::string::npos) << message;
}

// The service answers 307 or 308 pointing at a second fake, another origin. The client must refuse
// with a Url error before the password reaches that fake or appears in the message.
TEST(Login, ARedirectNeverTakesThePasswordToAnotherOrigin) {
  const testing::TlsFiles tls{testing::test_data_path("server.pem"),
                              testing::test_data_path("server.key")};
  FakeWarehouse service(tls);
  FakeWarehouse elsewhere(tls);
  for (const int status : {307, 308}) {
    SCOPED_TRACE(status);
    service.route("POST", FakeWarehouse::kLoginTarget, [&](const testing::LoggedRequest&) {
      Reply reply;
      reply.status = status;
      reply.headers = {{"Location", elsewhere.url(FakeWarehouse::kLoginTarget)}};
      return reply;
    });
    ParvaneClientConfig config = config_for(service);
    config.protocol = "https";
    TransportSettings settings = quiet_settings();
    // The test root lets the client trust the fakes' certificate.
    settings.test_trust_roots = testing::read_test_file("test_root.pem");
    ConnectorResult<ParvaneClient> client =
        new_client("alice", PasswordAuth{"planted-password"}, config, std::move(settings));
    ASSERT_TRUE(client.has_value());
    const ConnectorResult<std::string> token = login(*client);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error().kind(), ConnectorError::Kind::Url) << outcome(token);
    EXPECT_THAT(outcome(token), HasSubstr("redirect to another origin"));
    EXPECT_THAT(outcome(token), ::testing::Not(HasSubstr("planted")));
    EXPECT_TRUE(elsewhere.requests().empty());
  }
}

// Only string values of members whose names mark secrets are masked, Password with a capital
// included, while keys is left alone. A value cut off mid-string is still masked and closed with a
// quote.
TEST(Login, MaskSecretValues) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"token":"a\"b","name":"n"})", R"({"token":"***","name":"n"})"},
      {R"({ "sessionToken" : "abc" , "Password":"p", "privateKey":"k", "clientSecret":"s"})",
       R"({ "sessionToken" : "***" , "Password":"***", "privateKey":"***", "clientSecret":"***"})"},
      // Only member values: a secret word as a value, or a non-string value, stays.
      {R"(["token","x"])", R"(["token","x"])"},
      {R"({"token":null,"keys":"k"})", R"({"token":null,"keys":"k"})"},
      {R"({"chunkHeaders":{"x-customer-key":"K","x-customer-key-md5":"M"}})",
       R"({"chunkHeaders":{"x-customer-key":"***","x-customer-key-md5":"***"}})"},
      // A body cut short still hides what it holds.
      {R"({"token":"abc)", R"({"token":"***")"},
      {"plain text", "plain text"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_secret_values(in), out) << in;
}

// A port with nothing listening fails at connecting, and an answer aborted in the middle of its
// body fails later; both are Transport errors.
TEST(Login, TransportFailures) {
  FakeWarehouse fake;
  ParvaneClientConfig refused = config_for(fake);
  refused.port = static_cast<std::uint16_t>(testing::closed_port());
  ConnectorResult<std::string> token = login(client_for("alice", PasswordAuth{"pw"}, refused));
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().kind(), ConnectorError::Kind::Transport) << outcome(token);

  fake.add_user({.name = "alice", .password = "pw"});
  fake.fault(FakeWarehouse::kLoginTarget, Fault::abort_mid_body(), 1);
  token = login(client_for("alice", PasswordAuth{"pw"}, config_for(fake)));
  ASSERT_FALSE(token.has_value());
  EXPECT_EQ(token.error().kind(), ConnectorError::Kind::Transport) << outcome(token);
  // A login URL's query is not for messages.
  EXPECT_EQ(display_error(token.error()).find('?'), std::string::npos) << outcome(token);
}

// Here the port is part of the host text. The last path segment v2 is replaced by the login path,
// so the request goes under /api.
TEST(Login, HostPathLosesItsLastSegment) {
  FakeWarehouse fake;
  ParvaneClientConfig config = config_for(fake);
  config.host = fake.host() + ":" + std::to_string(fake.port()) + "/api/v2";
  config.port.reset();
  fake.route("POST", "/api/session/v1/login-request", [](const testing::LoggedRequest&) {
    Reply reply;
    reply.body = R"({"data":{"token":"t"},"success":true})";
    return reply;
  });
  EXPECT_EQ(outcome(login(client_for("alice", PasswordAuth{"pw"}, config))), "token t");
  EXPECT_EQ(fake.requests().at(0).target, "/api/session/v1/login-request?");
}

// Two sessions from one client each log in separately and get their own tokens. Both hold the
// client's transport and copies of its account, timeout, host, protocol and port, and the second
// request reuses the first one's connection.
TEST(Session, CopiesTheConfigurationAndSharesTheTransport) {
  FakeWarehouse fake;
  fake.add_user({.name = "alice", .password = "pw"});
  ParvaneClientConfig config = config_for(fake);
  config.timeout = 30s;
  const ParvaneClient client = client_for("alice", PasswordAuth{"pw"}, config);
  ConnectorResult<ParvaneSession> first = create_session(client);
  ConnectorResult<ParvaneSession> second = create_session(client);
  ASSERT_TRUE(first.has_value() && second.has_value());
  // Every call logs in anew, over the client's one HTTPS client.
  EXPECT_NE(first->session_token, second->session_token);
  EXPECT_EQ(first->transport, client.transport);
  EXPECT_EQ(first->account, "testacct");
  EXPECT_EQ(first->timeout, 30s);
  EXPECT_EQ(first->host, fake.host());
  EXPECT_EQ(first->protocol, "http");
  EXPECT_EQ(first->port, fake.port());
  const auto log = fake.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_TRUE(log[1].reused_connection);
}

// block_on wraps the task's own result: the outer value says the task finished, and the inner one
// says whether the login worked.
TEST(Session, ConnectTaskOnTheConnectionsRuntime) {
  FakeWarehouse fake;
  fake.add_user({.name = "alice", .password = "pw"});
  Runtime runtime(2);
  ParvaneClientConfig config = config_for(fake);
  config.warehouse = "wh";
  Result<ConnectorResult<ParvaneSession>> session =
      runtime.block_on(connect_task("alice", PasswordAuth{"pw"}, config, quiet_settings()));
  ASSERT_TRUE(session.has_value());
  ASSERT_TRUE(session->has_value());
  EXPECT_TRUE(fake.session_valid((*session)->session_token));
  EXPECT_EQ(fake.session((*session)->session_token)->warehouse, "wh");
  // The client is gone; the session alone holds the HTTPS client now.
  EXPECT_EQ((*session)->transport.use_count(), 1);

  // A wrong password still lets the task finish; the login error sits inside the result.
  session = runtime.block_on(connect_task("alice", PasswordAuth{"nope"}, config, quiet_settings()));
  ASSERT_TRUE(session.has_value());
  ASSERT_FALSE(session->has_value());
  EXPECT_THAT(display_error(session->error()),
              HasSubstr("Incorrect username or password was specified."));
}

}  // namespace
}  // namespace vorn::connector
