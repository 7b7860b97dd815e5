#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vorn::testing {

// One request as the fake warehouse received it.
struct LoggedRequest {
  std::string method;
  std::string target;  // exactly as sent: path and query
  std::string path;    // percent-decoded, without the query
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int remote_port = 0;
  // An earlier request arrived over the same connection.
  bool reused_connection = false;

  // The value of the first header of that name (case ignored), if any.
  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // When set, the body goes out in pieces of this many bytes, `slice_pause`
  // apart (chunked, and gzip-encoded as a whole body would be), so that
  // answers to concurrent requests arrive side by side.
  std::size_t slice_bytes = 0;
  std::chrono::milliseconds slice_pause{0};
  // With slices, a wait before the first one too.
  std::chrono::milliseconds first_slice_pause{0};
};

using Handler = std::function<Reply(const LoggedRequest&)>;

// A user the fake warehouse knows, with the credentials it accepts; any of
// them may be absent.
struct FakeUser {
  std::string name;  // the login name, compared exactly
  std::optional<std::string> password{};
  // The PEM text of an RSA public key (SubjectPublicKeyInfo): key-pair
  // logins must be signed by its private half and name its fingerprint.
  std::optional<std::string> public_key_pem{};
  std::optional<std::string> oauth_token{};
};

// A session the fake warehouse has issued: who logged in, and the context
// the login asked for.
struct FakeSession {
  std::string user;
  std::optional<std::string> warehouse{};
  std::optional<std::string> database{};
  std::optional<std::string> schema{};
  std::optional<std::string> role{};
};

// A scripted misbehaviour of one route.
struct Fault {
  enum class Kind {
    Status,              // answer `status` with `body` instead
    MalformedBody,       // status 200 with `body`, which is no valid answer
    Delay,               // wait `delay`, then answer normally
    AbortMidBody,        // announce the whole body, send half of it, close
    LyingContentLength,  // send the whole body under a Content-Length `extra` bytes larger, close
    RedirectLoop,        // 302 to the very same target, forever
    RedirectTo,          // 302 to `location`
    RedirectChain,       // `hops` redirects (302) before the route answers
  };
  Kind kind = Kind::Status;
  int status = 500;
  std::string body;
  std::chrono::milliseconds delay{0};
  std::size_t extra = 0;
  std::string location;
  int hops = 0;

  static Fault with_status(int status, std::string body = {});
  static Fault malformed_body(std::string body = "{\"data\": [unterminated");
  static Fault delayed(std::chrono::milliseconds delay);
  static Fault abort_mid_body();
  static Fault lying_content_length(std::size_t extra = 100);
  static Fault redirect_loop();
  static Fault redirect_to(std::string location);
  static Fault redirect_chain(int hops);
};

struct TlsFiles {
  std::string certificate;  // PEM file paths
  std::string private_key;
};

// The stand-in for the warehouse service in tests: an HTTP (or HTTPS)
// server on 127.0.0.1 at an ephemeral port, started and stopped by the test
// itself. Routes are looked up by method and exact path; every request is
// logged; faults are scripted per path.
class FakeWarehouse {
 public:
  explicit FakeWarehouse(std::optional<TlsFiles> tls = std::nullopt);
  ~FakeWarehouse();
  FakeWarehouse(const FakeWarehouse&) = delete;
  FakeWarehouse& operator=(const FakeWarehouse&) = delete;

  int port() const { return port_; }
  std::string host() const { return "127.0.0.1"; }
  // "http://127.0.0.1:<port>" (https with TLS).
  std::string base_url() const;
  std::string url(std::string_view target) const { return base_url() + std::string(target); }

  void route(std::string method, std::string path, Handler handler);
  // Applies `fault` to the next `times` requests of `path` (every request
  // when `times` is empty). Faults of a path are used in the order given.
  void fault(std::string path, Fault fault, std::optional<int> times = std::nullopt);
  void clear_faults();

  std::vector<LoggedRequest> requests() const;
  void clear_log();

  // --- users and sessions. The login route (POST kLoginTarget) is served
  // from these unless a test routes it itself.

  static constexpr const char* kLoginTarget = "/session/v1/login-request";

  // The account that password and key-pair logins must name (default
  // "testacct").
  void set_account(std::string account);
  std::string account() const;
  void add_user(FakeUser user);
  // A new session token for `session.user`, as a successful login gives.
  std::string issue_session(FakeSession session);
  std::string issue_session(std::string user) {
    return issue_session(FakeSession{std::move(user)});
  }
  bool session_valid(std::string_view token) const;
  std::optional<FakeSession> session(std::string_view token) const;
  // Ends a session: later requests with its token find it expired.
  void expire_session(std::string_view token);

 private:
  struct ScriptedFault {
    Fault fault;
    std::optional<int> left;
  };
  std::optional<Fault> take_fault(const std::string& path);
  void handle(const httplib::Request& request, httplib::Response& response);
  Reply login(const LoggedRequest& request);
  // Why a key-pair login's token is refused; empty when it is good.
  std::string check_key_pair_token(const FakeUser& user, const std::string& account,
                                   const std::string& token) const;

  bool tls_ = false;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::map<std::string, std::vector<ScriptedFault>> faults_;
  std::vector<LoggedRequest> log_;
  std::set<int> seen_ports_;
  std::string account_ = "testacct";
  std::map<std::string, FakeUser> users_;
  std::map<std::string, FakeSession, std::less<>> sessions_;
  int issued_ = 0;
};

// A port on 127.0.0.1 that nothing listens on.
int closed_port();

// The folder of the tests' certificates (tests/connector/data).
std::string test_data_path(std::string_view file);
// A whole file as text.
std::string read_test_file(std::string_view file);

}  // namespace vorn::testing
