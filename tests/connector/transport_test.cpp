/*
 * Tests the HTTP transport against a local fake server and a loopback proxy. Requests go out as
 * given, and answers with any status come back as values. Failures become messages that, by the
 * tests' checks, leave out URL queries and credentials. Helpers build settings with an injected
 * environment lookup and test trust roots, so each test controls the proxy variables and
 * certificate checks it sees. Further cases cover TLS verification, redirect limits and what a
 * redirect may carry elsewhere, bounds on body size including compressed and shared budgets, and
 * proxy selection. The last test runs fetches on a one-worker Runtime to show that waiting tasks
 * do not hold each other up.
 */
#include "connector/transport.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "connector/fake_warehouse.hpp"
#include "connector/loopback_proxy.hpp"
#include "connector/runtime.hpp"

namespace vorn::connector {
namespace {

using namespace std::chrono_literals;
using testing::FakeWarehouse;
using testing::Fault;
using testing::LoopbackProxy;
using testing::Reply;

// The map is moved into the lambda, so the lookup stays valid after the caller's map is gone; a
// name that is absent gives nullopt, so the transport sees only these variables.
EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const std::string& name) -> std::optional<std::string> {
    auto found = vars.find(name);
    if (found == vars.end()) return std::nullopt;
    return found->second;
  };
}

// With the default empty map no proxy variables apply, and the roots from test_root.pem let the
// transport verify the test server's certificates.
TransportSettings test_settings(std::map<std::string, std::string> env = {}) {
  TransportSettings settings;
  settings.env = env_of(std::move(env));
  settings.test_trust_roots = testing::read_test_file("test_root.pem");
  return settings;
}

// A failed creation is reported through EXPECT_TRUE together with its message.
std::shared_ptr<Transport> make_transport(TransportSettings settings = test_settings()) {
  Result<std::shared_ptr<Transport>> transport = Transport::create(std::move(settings));
  EXPECT_TRUE(transport.has_value()) << transport.error().message();
  return *transport;
}

// The certificate and key share a base name; "wrong_host" selects the other pair.
testing::TlsFiles server_files(const std::string& name = "server") {
  return {testing::test_data_path(name + ".pem"), testing::test_data_path(name + ".key")};
}

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Folds both outcomes into one string, so a single comparison checks either; a successful 200
// answer gives "status 200".
std::string error_of(const Result<HttpResponse>& response) {
  if (response) return "status " + std::to_string(response->status);
  return response.error().message();
}

// Only the body is set; every other field keeps Reply's defaults.
Reply text(std::string body) {
  Reply reply;
  reply.body = std::move(body);
  return reply;
}

TEST(TransportTest, SendsTheRequestAsGivenAndReadsTheAnswer) {
  FakeWarehouse warehouse;
  // Echoes the received body inside JSON and adds a header, so the test can check that both made
  // the round trip.
  warehouse.route("POST", "/queries/v1/query-request", [](const testing::LoggedRequest& r) {
    Reply reply = text("{\"echo\":" + r.body + "}");
    reply.headers.emplace_back("X-Answer", "yes");
    return reply;
  });
  auto transport = make_transport();
  HttpRequest request;
  request.method = "POST";
  // The percent-escape and the second parameter must reach the server unchanged; the logged target
  // below is compared byte for byte.
  request.url = warehouse.url("/queries/v1/query-request?requestId=abc%20d&x=1");
  request.headers = {{"Accept", "application/parvane"}, {"Content-Type", "application/json"}};
  // Large enough for the HTTP library to want an "Expect: 100-continue" first.
  request.body = "{\"sqlText\":\"" + std::string(2 << 20, 'a') + "\"}";
  const Result<HttpResponse> response = transport->fetch(request);
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "{\"echo\":" + *request.body + "}");
  // Looked up as x-answer although sent as X-Answer, so header lookup ignores case.
  ASSERT_NE(response->header("x-answer"), nullptr);
  EXPECT_EQ(*response->header("x-answer"), "yes");

  const auto log = warehouse.requests();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].target, "/queries/v1/query-request?requestId=abc%20d&x=1");
  EXPECT_EQ(log[0].header("Accept"), "application/parvane");
  EXPECT_EQ(log[0].header("Content-Type"), "application/json");
  // The request set no Accept-Encoding, so gzip was added by the transport.
  EXPECT_EQ(log[0].header("Accept-Encoding"), "gzip");
  // The 2 MiB body went without first waiting for a 100-continue answer.
  EXPECT_EQ(log[0].header("Expect"), std::nullopt);
  EXPECT_EQ(log[0].body, *request.body);
}

TEST(TransportTest, DefaultAcceptHeaderAndGzipAnswersDecoded) {
  FakeWarehouse warehouse;
  // The server compresses JSON for clients that accept gzip.
  const std::string big = "[" + std::string(100000, ' ') + "\"x\"]";
  warehouse.route("GET", "/big", [&](const testing::LoggedRequest&) { return text(big); });
  auto transport = make_transport();
  const Result<HttpResponse> response = transport->fetch(get(warehouse.url("/big")));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  // The body arrives decoded while the Content-Encoding header is still reported.
  EXPECT_EQ(response->body, big);
  ASSERT_NE(response->header("Content-Encoding"), nullptr);
  EXPECT_EQ(*response->header("Content-Encoding"), "gzip");
  EXPECT_EQ(warehouse.requests().at(0).header("Accept"), "*/*");
}

TEST(TransportTest, StatusesOutsideTwoHundredAreAnswersNotFailures) {
  FakeWarehouse warehouse;
  warehouse.fault("/login", Fault::with_status(500, "{\"message\":\"down\"}"));
  auto transport = make_transport();
  const Result<HttpResponse> response = transport->fetch(get(warehouse.url("/login")));
  // A 500 still has a value: only failures of the exchange itself are errors.
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, "{\"message\":\"down\"}");
}

TEST(TransportTest, BrokenConnectionsFailWithoutShowingTheQuery) {
  FakeWarehouse warehouse;
  warehouse.route("GET", "/chunk",
                  [](const testing::LoggedRequest&) { return text(std::string(5000, 'r')); });
  auto transport = make_transport();
  // A signed query parameter that none of the messages below may contain.
  const std::string query = "?X-Amz-Signature=secret-signature";

  // The count of 1 limits the fault to one request, so the final fetch below gets the whole body.
  warehouse.fault("/chunk", Fault::lying_content_length(), 1);
  const std::string lying = error_of(transport->fetch(get(warehouse.url("/chunk" + query))));
  // The message begins with the method and the URL with its query stripped, then the reason.
  EXPECT_TRUE(lying.starts_with("GET http://127.0.0.1:" + std::to_string(warehouse.port()) +
                                "/chunk: the connection broke before the whole answer arrived"))
      << lying;

  warehouse.fault("/chunk", Fault::abort_mid_body(), 1);
  const std::string aborted = error_of(transport->fetch(get(warehouse.url("/chunk" + query))));
  EXPECT_NE(aborted.find("the connection broke before the whole answer arrived"), std::string::npos)
      << aborted;

  // Nothing listens on this port, so the connect fails.
  const int port = testing::closed_port();
  const std::string refused =
      error_of(transport->fetch(get("http://127.0.0.1:" + std::to_string(port) + "/x" + query)));
  EXPECT_TRUE(refused.starts_with("GET http://127.0.0.1:" + std::to_string(port) +
                                  "/x: could not connect: "))
      << refused;

  // Each of the three failure texts is checked for the signature's text.
  for (const std::string& message : {lying, aborted, refused}) {
    EXPECT_EQ(message.find("secret"), std::string::npos) << message;
  }
  // The connection cache got over the broken connections.
  EXPECT_EQ(transport->fetch(get(warehouse.url("/chunk")))->body.size(), 5000u);
}

TEST(TransportTest, OnlyHttpAndHttpsUrlsAreSent) {
  auto transport = make_transport();
  // Each URL is paired with its exact message; the gopher case shows the query stripped even from
  // a scheme error.
  const struct {
    const char* url;
    const char* message;
  } cases[] = {
      {"file:///etc/passwd",
       "GET unsupported URL scheme \"file\" in file:///etc/passwd: only http and https are "
       "allowed"},
      {"ftp://127.0.0.1/x",
       "GET unsupported URL scheme \"ftp\" in ftp://127.0.0.1/x: only http and https are allowed"},
      {"gopher://127.0.0.1/x?secret",
       "GET unsupported URL scheme \"gopher\" in gopher://127.0.0.1/x: only http and https are "
       "allowed"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(transport->fetch(get(c.url))), c.message);
  // An unparsable URL gives an "invalid URL" error; only its prefix is checked.
  EXPECT_TRUE(error_of(transport->fetch(get("not a url"))).starts_with("GET invalid URL"));
}

TEST(TransportTest, HeaderFieldsThatCouldSplitTheRequestAreRefused) {
  FakeWarehouse warehouse;
  auto transport = make_transport();
  HttpRequest request = get(warehouse.url("/x"));
  // A CR LF in a value could start a new header line, so the transport must refuse it before
  // anything is sent.
  request.headers = {{"x-amz-server-side-encryption-customer-key", "abc\r\nInjected: 1"}};
  EXPECT_NE(error_of(transport->fetch(request)).find("invalid value of the HTTP header"),
            std::string::npos);
  request.headers = {{"bad name", "v"}};
  EXPECT_NE(error_of(transport->fetch(request)).find("invalid HTTP header name"),
            std::string::npos);
  // Neither refused request reached the server.
  EXPECT_TRUE(warehouse.requests().empty());
}

TEST(TransportTest, RequestsShareKeptAliveConnections) {
  FakeWarehouse warehouse;
  warehouse.route("GET", "/ping", [](const testing::LoggedRequest&) { return text("pong"); });
  auto transport = make_transport();
  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(transport->fetch(get(warehouse.url("/ping")))->body, "pong");
  const auto log = warehouse.requests();
  ASSERT_EQ(log.size(), 3u);
  // The first request opens a connection and the next two reuse it.
  EXPECT_FALSE(log[0].reused_connection);
  EXPECT_TRUE(log[1].reused_connection);
  EXPECT_TRUE(log[2].reused_connection);

  // Concurrent requests from several threads, all answered.
  std::vector<PendingResponse> pending;
  // send returns at once, so all sixteen are in flight before the first get.
  for (int i = 0; i < 16; ++i) pending.push_back(transport->send(get(warehouse.url("/ping"))));
  for (auto& p : pending) EXPECT_EQ(p.get()->body, "pong");
}

TEST(TransportTest, AStalledAnswerFails) {
  FakeWarehouse warehouse;
  warehouse.route("GET", "/slow", [](const testing::LoggedRequest&) { return text("late"); });
  // A 1500 ms delay is well past the 200 ms stall timeout set below.
  warehouse.fault("/slow", Fault::delayed(1500ms), 1);
  TransportSettings settings = test_settings();
  settings.stall_timeout = 200ms;
  auto transport = make_transport(std::move(settings));
  // The message shows the URL without ?token=t and gives the timeout in milliseconds.
  EXPECT_EQ(error_of(transport->fetch(get(warehouse.url("/slow?token=t")))),
            "GET " + warehouse.url("/slow") + ": no data arrived for 200 ms");
}

TEST(TransportTest, AHandshakeThatNeverEndsHitsTheConnectTimeOut) {
  // A listener that never accepts: the kernel completes the TCP handshake,
  // nobody answers the TLS one.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname reads
  // back.
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 8), 0);
  socklen_t length = sizeof(address);
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  // https makes the transport start a TLS handshake that nobody answers.
  const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";

  TransportSettings settings = test_settings();
  settings.connect_timeout = 200ms;
  const std::string message = error_of(make_transport(std::move(settings))->fetch(get(url)));
  // The connect timeout also bounds the TLS handshake, not only the TCP connect.
  EXPECT_TRUE(message.starts_with("GET " + url + ": no connection within 200 ms: ")) << message;
  close(listener);
}

TEST(TransportTest, DroppingTheClientFailsRequestsInFlight) {
  FakeWarehouse warehouse;
  // The 500 ms delay keeps the request in flight when the transport goes out of scope.
  warehouse.fault("/slow", Fault::delayed(500ms), 1);
  PendingResponse pending;
  {
    auto transport = make_transport();
    pending = transport->send(get(warehouse.url("/slow")));
    // Gives the request time to start before the transport is destroyed.
    std::this_thread::sleep_for(50ms);
  }
  // The pending answer completes with this error instead of waiting for the delayed reply.
  EXPECT_EQ(error_of(pending.get()), "the HTTPS client was shut down");
}

TEST(TransportTlsTest, VerifiesTheServerAgainstTheTrustedRoots) {
  // With certificate files the fake server speaks TLS and its URLs are https.
  FakeWarehouse warehouse(server_files());
  warehouse.route("GET", "/ping", [](const testing::LoggedRequest&) { return text("pong"); });
  const std::string url = warehouse.url("/ping");

  // test_settings trusts test_root.pem, which the server's certificate chains to.
  Result<HttpResponse> trusted = make_transport()->fetch(get(url));
  ASSERT_TRUE(trusted.has_value()) << trusted.error().message();
  EXPECT_EQ(trusted->body, "pong");

  // The built-in public roots do not know the test root.
  TransportSettings builtin;
  // The environment is still injected and empty, so no proxy variable of the process applies.
  builtin.env = env_of({});
  EXPECT_NE(error_of(make_transport(std::move(builtin))->fetch(get(url)))
                .find("the server's certificate could not be verified"),
            std::string::npos);

  TransportSettings other = test_settings();
  // other_root.pem replaces the test root, so the server's chain no longer reaches a trusted root.
  other.test_trust_roots = testing::read_test_file("other_root.pem");
  EXPECT_NE(error_of(make_transport(std::move(other))->fetch(get(url)))
                .find("the server's certificate could not be verified"),
            std::string::npos);
}

TEST(TransportTlsTest, ACertificateForAnotherHostIsRefused) {
  FakeWarehouse warehouse(server_files("wrong_host"));
  const std::string message = error_of(make_transport()->fetch(get(warehouse.url("/ping"))));
  EXPECT_NE(message.find("the server's certificate could not be verified"), std::string::npos)
      << message;
  // The connection fails during the handshake, so no request is ever logged.
  EXPECT_TRUE(warehouse.requests().empty());
}

TEST(TransportTlsTest, FollowsAtMostTenRedirectsAndOnlyToHttps) {
  FakeWarehouse warehouse(server_files());
  warehouse.route("GET", "/result", [](const testing::LoggedRequest&) { return text("done"); });
  auto transport = make_transport();

  // Ten redirects and then the real answer make eleven logged requests.
  warehouse.fault("/result", Fault::redirect_chain(10), 1);
  const Result<HttpResponse> ten = transport->fetch(get(warehouse.url("/result")));
  ASSERT_TRUE(ten.has_value()) << ten.error().message();
  EXPECT_EQ(ten->body, "done");
  EXPECT_EQ(warehouse.requests().size(), 11u);

  warehouse.clear_log();
  // With eleven redirects the eleventh Location is never followed, so the log again holds eleven
  // requests.
  warehouse.fault("/result", Fault::redirect_chain(11), 1);
  EXPECT_EQ(error_of(transport->fetch(get(warehouse.url("/result?sig=s")))),
            "GET " + warehouse.url("/result") + ": too many redirects (more than 10)");
  EXPECT_EQ(warehouse.requests().size(), 11u);

  // Without a count the loop stays active until clear_faults below.
  warehouse.fault("/result", Fault::redirect_loop());
  EXPECT_EQ(error_of(transport->fetch(get(warehouse.url("/result")))),
            "GET " + warehouse.url("/result") + ": too many redirects (more than 10)");
  warehouse.clear_faults();

  FakeWarehouse plain;
  // The redirect points at a plain http server; the refusal names its URL without the token.
  warehouse.fault("/result", Fault::redirect_to(plain.url("/result?token=x")), 1);
  EXPECT_EQ(error_of(transport->fetch(get(warehouse.url("/result")))),
            "GET " + warehouse.url("/result") + ": refused a redirect to " + plain.url("/result") +
                ": redirects may only go to https URLs");
  // The http server was never contacted.
  EXPECT_TRUE(plain.requests().empty());
}

TEST(TransportTlsTest, RedirectsKeepCredentialsToTheirOriginAndTurnPostIntoGetOn303) {
  FakeWarehouse first(server_files());
  FakeWarehouse second(server_files());
  second.route("GET", "/there", [](const testing::LoggedRequest&) { return text("there"); });
  first.route("GET", "/here", [](const testing::LoggedRequest&) { return text("here"); });
  auto transport = make_transport();

  HttpRequest request = get(first.url("/start"));
  request.method = "POST";
  request.body = "{}";
  request.headers = {{"Authorization", "Parvane Token=\"t\""},
                     {"Content-Type", "application/json"}};

  // A 303 to a relative Location on the same origin.
  first.route("POST", "/start", [](const testing::LoggedRequest&) {
    Reply reply;
    reply.status = 303;
    reply.headers = {{"Location", "/here"}};
    return reply;
  });
  Result<HttpResponse> same = transport->fetch(request);
  ASSERT_TRUE(same.has_value()) << same.error().message();
  EXPECT_EQ(same->body, "here");
  auto log = first.requests();
  ASSERT_EQ(log.size(), 2u);
  // On the 303 the POST became a GET: the body and Content-Type are dropped, while Authorization
  // stays because the origin is unchanged.
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].body, "");
  EXPECT_EQ(log[1].header("Authorization"), "Parvane Token=\"t\"");
  EXPECT_EQ(log[1].header("Content-Type"), std::nullopt);

  // The fault takes precedence over the /start route for one request and points to second, a
  // different origin.
  first.fault("/start", Fault::redirect_to(second.url("/there")), 1);
  request.method = "GET";
  request.body.reset();
  Result<HttpResponse> other = transport->fetch(request);
  ASSERT_TRUE(other.has_value()) << other.error().message();
  EXPECT_EQ(other->body, "there");
  ASSERT_EQ(second.requests().size(), 1u);
  // Authorization was not forwarded to the other origin.
  EXPECT_EQ(second.requests()[0].header("Authorization"), std::nullopt);
}

// A request with a body and credentials, answered by `status` to `location`.
TEST(TransportTlsTest, ARedirectToAnotherOriginCarriesNoBodyAndNoCredentials) {
  FakeWarehouse first(server_files());
  FakeWarehouse second(server_files());
  for (const char* method : {"GET", "POST"}) {
    second.route(method, "/there", [](const testing::LoggedRequest&) { return text("there"); });
  }
  first.route("POST", "/here",
              [](const testing::LoggedRequest& r) { return text("here " + r.body); });
  auto transport = make_transport();

  // One redirect status, whether it leaves the origin, and how the request should arrive there.
  struct Case {
    int status;
    bool other_origin;
    const char* method_there;  // how the request arrives; nullptr: refused
  };
  const Case cases[] = {
      {307, true, nullptr}, {308, true, nullptr},  // would repeat the body elsewhere
      {301, true, "GET"},   {302, true, "GET"},   {303, true, "GET"},
      {307, false, "POST"}, {308, false, "POST"},  // the same origin gets it all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + (c.other_origin ? " elsewhere" : " here"));
    first.clear_log();
    second.clear_log();
    // The other-origin Location carries ?sig=s, which the expected message leaves out.
    const std::string location = c.other_origin ? second.url("/there?sig=s") : first.url("/here");
    // The handler captures c and location by reference; it is replaced on every pass and used only
    // within that pass's fetch.
    first.route("POST", "/start", [&](const testing::LoggedRequest&) {
      Reply reply;
      reply.status = c.status;
      reply.headers = {{"Location", location}};
      return reply;
    });
    HttpRequest request = get(first.url("/start"));
    request.method = "POST";
    request.body = R"({"data":{"PASSWORD":"hunter2"}})";
    request.headers = {{"Accept", "application/json"},
                       {"Authorization", "Parvane Token=\"t\""},
                       {"Content-Type", "application/json"},
                       {"x-fake-chunk-auth", "chunk-key"}};
    // fetch_answer reports errors as a ConnectorError with a kind; a refused redirect has the Url
    // kind.
    ConnectorResult<HttpResponse> answer = fetch_answer(*transport, request);

    if (c.method_there == nullptr) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().kind(), ConnectorError::Kind::Url);
      EXPECT_EQ(display_error(answer.error()),
                fmt::format("url error: POST {}: refused a {} redirect to another origin, {}: the "
                            "request's body and credentials go only to the origin they were meant "
                            "for",
                            first.url("/start"), c.status, second.url("/there")));
      EXPECT_TRUE(second.requests().empty());
      continue;
    }
    ASSERT_TRUE(answer.has_value()) << display_error(answer.error());
    // On the same origin 307 and 308 repeat the POST with its body and Authorization; /here echoes
    // the body back.
    if (!c.other_origin) {
      EXPECT_EQ(answer->body, "here " + *request.body);
      EXPECT_EQ(first.requests().at(1).header("Authorization"), "Parvane Token=\"t\"");
      continue;
    }
    EXPECT_EQ(answer->body, "there");
    const auto there = second.requests();
    ASSERT_EQ(there.size(), 1u);
    // 301, 302 and 303 to another origin arrive as GET with an empty body.
    EXPECT_EQ(there[0].method, c.method_there);
    EXPECT_EQ(there[0].body, "");
    EXPECT_EQ(there[0].header("Accept"), "application/json");
    // Credentials, the chunk key and Content-Type are dropped, while Accept is kept.
    for (const char* name : {"Authorization", "Content-Type", "x-fake-chunk-auth"}) {
      EXPECT_FALSE(there[0].header(name).has_value()) << name;
    }
  }
}

// `size` zero bytes as one gzip member, made a piece at a time: a small
// body that expands without end.
std::string gzip_zeros(std::size_t size) {
  // Zero-initialised, so zalloc and zfree are null and zlib uses its default allocator.
  z_stream stream{};
  // A window-bits value of 16 + MAX_WBITS makes deflate write a gzip header and trailer instead of
  // a zlib one.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // One 64 KiB block of zeros is fed again for every piece, so memory stays small however large
  // size is.
  const std::string zeros(1 << 16, '\0');
  std::string out;
  char buffer[1 << 16];
  // Runs while input is still to be fed or has been fed but not yet consumed.
  for (std::size_t left = size; left > 0 || stream.avail_in > 0;) {
    if (stream.avail_in == 0) {
      // For 512 MiB this feeds 8192 pieces of 65536 bytes.
      const std::size_t piece = std::min(left, zeros.size());
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      stream.avail_in = static_cast<uInt>(piece);
      left -= piece;
    }
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    // Z_NO_FLUSH lets zlib hold data back; whatever output it produced is appended.
    deflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
  }
  int code = Z_OK;
  // Z_FINISH is repeated until Z_STREAM_END, since the remaining output may need more than one
  // buffer.
  while (code != Z_STREAM_END) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof(buffer);
    code = deflate(&stream, Z_FINISH);
    out.append(buffer, sizeof(buffer) - stream.avail_out);
  }
  deflateEnd(&stream);
  return out;
}

// ru_maxrss is the process's peak resident size, in KiB on Linux, so it never decreases.
long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(TransportTest, BodiesPastTheBoundFailAlsoWhenTheyComeCompressed) {
  // 1 << 20 = 1048576 bytes, the number in the expected message.
  constexpr std::size_t kBound = 1 << 20;
  FakeWarehouse warehouse;
  const auto octets = [](std::string body) {
    Reply reply = text(std::move(body));
    reply.content_type = "application/octet-stream";  // the server compresses nothing
    return reply;
  };
  warehouse.route("GET", "/fits",
                  [&](const testing::LoggedRequest&) { return octets(std::string(kBound, 'a')); });
  warehouse.route("GET", "/over", [&](const testing::LoggedRequest&) {
    return octets(std::string(kBound + 1, 'a'));
  });
  // 512 MiB of zeros in about half a megabyte.
  const std::string bomb = gzip_zeros(std::size_t{512} << 20);
  warehouse.route("GET", "/bomb", [&](const testing::LoggedRequest&) {
    Reply reply = octets(bomb);
    // The gzip Content-Encoding makes the transport decode the body, which expands far past the
    // bound.
    reply.headers = {{"Content-Encoding", "gzip"}};
    return reply;
  });
  TransportSettings settings = test_settings();
  settings.max_body_bytes = kBound;
  auto transport = make_transport(std::move(settings));
  EXPECT_EQ(transport->max_body_bytes(), kBound);

  // Because the peak only grows, the difference after both fetches bounds the extra memory they
  // needed.
  const long before = peak_rss_kib();
  for (const char* path : {"/over", "/bomb"}) {
    EXPECT_EQ(error_of(transport->fetch(get(warehouse.url(path)))),
              "GET " + warehouse.url(path) +
                  ": the answer's body is larger than 1048576 bytes, the most this client takes");
  }
  // The bomb was stopped at the bound, not decoded whole first.
  EXPECT_LT(peak_rss_kib() - before, 128 * 1024);
  // Fetched after both failures: a body of exactly the bound is accepted and the transport is
  // still usable.
  const Result<HttpResponse> fits = transport->fetch(get(warehouse.url("/fits")));
  ASSERT_TRUE(fits.has_value()) << fits.error().message();
  EXPECT_EQ(fits->body.size(), kBound);
}

TEST(TransportTlsTest, RequestsThatShareABodyBudgetStopTogether) {
  FakeWarehouse warehouse(server_files());
  const auto octets = [](std::size_t size) {
    Reply reply = text(std::string(size, 'a'));
    reply.content_type = "application/octet-stream";
    return reply;
  };
  warehouse.route("GET", "/small", [&](const testing::LoggedRequest&) { return octets(1000); });
  // /moved sends a 1000-byte body with its 302, so the budget sees 2000 bytes over the two hops.
  warehouse.route("GET", "/moved", [&](const testing::LoggedRequest&) {
    Reply reply = octets(1000);
    reply.status = 302;
    reply.headers = {{"Location", warehouse.url("/small")}};
    return reply;
  });
  warehouse.route("GET", "/slow", [&](const testing::LoggedRequest&) { return octets(10); });
  // Without a count every /slow request waits 2 s.
  warehouse.fault("/slow", Fault::delayed(2s));
  auto transport = make_transport();
  const auto sharing = [&](const char* path, const std::shared_ptr<ByteBudget>& budget) {
    HttpRequest request = get(warehouse.url(path));
    request.body_budget = budget;
    return request;
  };
  const auto stopped = [&](const char* path, std::size_t cap) {
    return "GET " + warehouse.url(path) +
           ": stopped: the answers bounded together with it passed " + std::to_string(cap) +
           " bytes";
  };

  // A redirect's body is given back: the answer after it has the room.
  auto budget = std::make_shared<ByteBudget>(1500);
  // 1000 + 1000 bytes exceed 1500, yet this succeeds because the redirect's body is given back.
  const Result<HttpResponse> moved = transport->fetch(sharing("/moved", budget));
  ASSERT_TRUE(moved.has_value()) << moved.error().message();
  EXPECT_EQ(moved->body.size(), 1000u);
  // The next answer does not fit beside it: it stops, and the budget is
  // spent for every request that shares it, so the next is never sent.
  EXPECT_EQ(error_of(transport->fetch(sharing("/small", budget))), stopped("/small", 1500));
  EXPECT_TRUE(budget->spent());
  warehouse.clear_log();
  // The budget is already spent, so this request fails without being sent, as the empty log shows
  // next.
  EXPECT_EQ(error_of(transport->fetch(sharing("/small", budget))), stopped("/small", 1500));
  EXPECT_TRUE(warehouse.requests().empty());

  // A request that waits for its answer stops when another taker spends
  // its budget, without waiting for a byte of it.
  auto other = std::make_shared<ByteBudget>(100);
  PendingResponse slow = transport->send(sharing("/slow", other));
  while (warehouse.requests().empty()) std::this_thread::sleep_for(1ms);
  // Taking 101 of 100 fails and spends the budget.
  EXPECT_FALSE(other->take(101));
  // The test calls wake after spending the budget so that the waiting request is stopped now
  // rather than after the 2 s delay.
  transport->wake();
  EXPECT_EQ(error_of(slow.get()), stopped("/slow", 100));
}

TEST(TransportProxyTest, PlainHttpGoesThroughTheUpperCaseHttpProxy) {
  FakeWarehouse warehouse;
  LoopbackProxy proxy;
  // Only the upper-case HTTP_PROXY is set in the injected environment.
  auto transport = make_transport(test_settings({{"HTTP_PROXY", proxy.url()}}));
  const Result<HttpResponse> response = transport->fetch(get(warehouse.url("/ping?a=1")));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  // The answer came from the proxy, which replies with the URL it was asked for.
  EXPECT_EQ(response->body, "proxied " + warehouse.url("/ping?a=1"));
  ASSERT_EQ(proxy.request_lines().size(), 1u);
  // Through a proxy the request line carries the absolute URL.
  EXPECT_EQ(proxy.request_lines()[0], "GET " + warehouse.url("/ping?a=1") + " HTTP/1.1");
  EXPECT_TRUE(warehouse.requests().empty());
}

// An empty query ("?" and nothing after it) stays on the request line
// whatever the HTTP library's version, also when a proxy takes the whole URL.
TEST(TransportProxyTest, AnEmptyQueryStaysOnTheRequestLine) {
  FakeWarehouse warehouse;
  warehouse.route("GET", "/ping", [](const testing::LoggedRequest&) { return text("direct"); });
  auto direct = make_transport();
  const struct {
    const char* url;
    const char* target;
  } cases[] = {{"/ping?", "/ping?"},
               {"/ping?#part", "/ping?"},
               {"/ping?a=", "/ping?a="},
               {"/ping", "/ping"}};
  for (const auto& c : cases) {
    warehouse.clear_log();
    EXPECT_EQ(error_of(direct->fetch(get(warehouse.url(c.url)))), "status 200") << c.url;
    ASSERT_EQ(warehouse.requests().size(), 1u);
    EXPECT_EQ(warehouse.requests()[0].target, c.target);
  }
  LoopbackProxy proxy;
  auto proxied = make_transport(test_settings({{"HTTP_PROXY", proxy.url()}}));
  // The fragment is dropped here too, and the proxy sees the URL ending in "?".
  const Result<HttpResponse> response = proxied->fetch(get(warehouse.url("/ping?#part")));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->body, "proxied " + warehouse.url("/ping?"));
  ASSERT_EQ(proxy.request_lines().size(), 1u);
  EXPECT_EQ(proxy.request_lines()[0], "GET " + warehouse.url("/ping?") + " HTTP/1.1");
}

TEST(TransportProxyTest, NoProxyHostsAreReachedDirectly) {
  FakeWarehouse warehouse;
  warehouse.route("GET", "/ping", [](const testing::LoggedRequest&) { return text("direct"); });
  LoopbackProxy proxy;
  // An exact address, the wildcard, and a list holding a CIDR range.
  for (const char* no_proxy : {"127.0.0.1", "*", "localhost,127.0.0.0/8"}) {
    auto transport =
        make_transport(test_settings({{"HTTP_PROXY", proxy.url()}, {"NO_PROXY", no_proxy}}));
    EXPECT_EQ(transport->fetch(get(warehouse.url("/ping")))->body, "direct") << no_proxy;
  }
  auto lower =
      make_transport(test_settings({{"http_proxy", proxy.url()}, {"no_proxy", "127.0.0.1"}}));
  EXPECT_EQ(lower->fetch(get(warehouse.url("/ping")))->body, "direct");
  // None of the four transports used the proxy.
  EXPECT_TRUE(proxy.request_lines().empty());
}

TEST(TransportProxyTest, HttpsTunnelsThroughConnectAndStillVerifies) {
  FakeWarehouse warehouse(server_files());
  warehouse.route("GET", "/ping", [](const testing::LoggedRequest&) { return text("pong"); });
  FakeWarehouse plain;
  plain.route("GET", "/ping", [](const testing::LoggedRequest&) { return text("direct"); });
  LoopbackProxy proxy;
  // Servers before clients: a server that stops waits for the kept-alive
  // connections of clients still alive.
  auto transport = make_transport(test_settings({{"HTTPS_PROXY", proxy.url()}}));
  const Result<HttpResponse> response = transport->fetch(get(warehouse.url("/ping")));
  ASSERT_TRUE(response.has_value()) << response.error().message();
  EXPECT_EQ(response->body, "pong");
  ASSERT_FALSE(proxy.request_lines().empty());
  // For https the proxy sees only CONNECT host:port; TLS runs through the tunnel and is still
  // verified against the test root.
  EXPECT_EQ(proxy.request_lines()[0],
            "CONNECT 127.0.0.1:" + std::to_string(warehouse.port()) + " HTTP/1.1");
  // The server logs the request that arrived through the tunnel.
  EXPECT_EQ(warehouse.requests().size(), 1u);

  // HTTPS_PROXY is not used for plain http, nor HTTP_PROXY for https.
  EXPECT_EQ(transport->fetch(get(plain.url("/ping")))->body, "direct");
  auto http_only = make_transport(test_settings({{"HTTP_PROXY", proxy.url()}}));
  EXPECT_EQ(http_only->fetch(get(warehouse.url("/ping")))->body, "pong");
  // Still only the one CONNECT line: neither later fetch used the proxy.
  EXPECT_EQ(proxy.request_lines().size(), 1u);
}

TEST(TransportProxyTest, AnUnusableProxyStopsTheClientBeingBuilt) {
  TransportSettings settings = test_settings({{"ALL_PROXY", "ftp://127.0.0.1:1"}});
  const Result<std::shared_ptr<Transport>> transport = Transport::create(std::move(settings));
  ASSERT_FALSE(transport.has_value());
  // The bad proxy makes create fail, rather than failing later on a fetch.
  EXPECT_EQ(transport.error().message(),
            "the proxy in ALL_PROXY has the unsupported scheme \"ftp\"");
}

TEST(MessageTextTest, QueriesCredentialsAndLongBodiesStayOutOfMessages) {
  // User info, query and fragment are dropped; the port is kept.
  EXPECT_EQ(url_for_message("https://user:pw@host:8443/a/b?sig=1#frag"), "https://host:8443/a/b");
  // An '@' in the path is not taken for user info.
  EXPECT_EQ(url_for_message("https://host/p@q"), "https://host/p@q");
  // Queries are stripped from URLs anywhere in free text, including quoted ones.
  EXPECT_EQ(strip_url_queries("see 'https://h/x?token=abc' and http://g/y?k=v now"),
            "see 'https://h/x' and http://g/y now");
  EXPECT_EQ(cut_for_message("short"), "short");
  // 1023 a's, the two-byte é and 100 b's make 1125 bytes; the kept text stops before the é and the
  // marker gives the full size.
  const std::string long_body = std::string(1023, 'a') + "é" + std::string(100, 'b');
  EXPECT_EQ(cut_for_message(long_body), std::string(1023, 'a') + "… (1125 bytes in all)");
}

}  // namespace
}  // namespace vorn::connector

namespace vorn::connector {
namespace {

TEST(TransportRuntimeTest, TasksWaitingForAnswersKeepEveryRequestInFlight) {
  // Each answer waits until all requests have arrived: with one worker that
  // only works when waiting tasks let the others send theirs meanwhile.
  constexpr int kRequests = 8;
  std::mutex mutex;
  std::condition_variable arrived_all;
  int arrived = 0;
  FakeWarehouse warehouse;
  // Each arrival is counted and wakes the others; the handler then waits up to 10 s for all eight
  // before answering.
  warehouse.route("GET", "/chunk", [&](const testing::LoggedRequest&) {
    std::unique_lock lock(mutex);
    ++arrived;
    arrived_all.notify_all();
    // On timeout the predicate is still false, so the answer reads "alone".
    const bool together = arrived_all.wait_for(lock, 10s, [&] { return arrived >= kRequests; });
    return text(together ? "together" : "alone");
  });
  auto transport = make_transport();
  // A single worker, so the eight fetching tasks must share it while they wait.
  Runtime runtime(1);
  const Result<std::vector<std::string>> bodies = runtime.block_on([&] {
    std::vector<JoinHandle<std::string>> tasks;
    for (int i = 0; i < kRequests; ++i) {
      // Captures by reference; transport and warehouse outlive every task because all are joined
      // before block_on returns.
      tasks.push_back(runtime.spawn([&] {
        Result<HttpResponse> response = transport->fetch(get(warehouse.url("/chunk")));
        // Errors become their message text, so one comparison covers every outcome.
        return response ? response->body : response.error().message();
      }));
    }
    std::vector<std::string> out;
    for (auto& task : tasks) out.push_back(task.join().value());
    return out;
  });
  ASSERT_TRUE(bodies.has_value());
  // Every answer reading "together" means all eight requests were at the server at the same time.
  EXPECT_EQ(*bodies, std::vector<std::string>(kRequests, "together"));
}

}  // namespace
}  // namespace vorn::connector
