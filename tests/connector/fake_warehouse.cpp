/*
 * Runs an in-process HTTP or HTTPS server on a loopback ephemeral port. It logs every request and
 * sends it to a handler looked up by method and exact decoded path, and scripted faults can
 * replace or distort the answer. Tests register routes and faults and read the log through
 * mutex-guarded methods, while the server's pool threads run handle concurrently. handle copies
 * the request, then takes the path's next fault and its route under one lock, and answers outside
 * the lock so slow handlers and delays do not hold up other requests. Redirect chains carry their
 * progress in query parameters, so later hops skip fault lookup.
 */
#include "connector/fake_warehouse.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "base/text_case.hpp"

namespace vorn::testing {

namespace {

// Query parameter that marks a redirect-chain hop; when it is present, handle takes no new fault
// and continues the chain instead.
constexpr const char* kHopParameter = "vorn_hop";

}  // namespace

// Linear scan in arrival order, so when a name repeats the first match wins; nullopt when nothing
// matches.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (equals_ignoring_ascii_case(key, name)) return value;
  }
  return std::nullopt;
}

// Each factory sets the kind and only the fields that kind reads, leaving the others at their
// defaults.
Fault Fault::with_status(int status, std::string body) {
  Fault f;
  f.kind = Kind::Status;
  f.status = status;
  f.body = std::move(body);
  return f;
}

Fault Fault::malformed_body(std::string body) {
  Fault f;
  f.kind = Kind::MalformedBody;
  f.body = std::move(body);
  return f;
}

Fault Fault::delayed(std::chrono::milliseconds delay) {
  Fault f;
  f.kind = Kind::Delay;
  f.delay = delay;
  return f;
}

Fault Fault::abort_mid_body() {
  Fault f;
  f.kind = Kind::AbortMidBody;
  return f;
}

Fault Fault::lying_content_length(std::size_t extra) {
  Fault f;
  f.kind = Kind::LyingContentLength;
  f.extra = extra;
  return f;
}

Fault Fault::redirect_loop() {
  Fault f;
  f.kind = Kind::RedirectLoop;
  return f;
}

Fault Fault::redirect_to(std::string location) {
  Fault f;
  f.kind = Kind::RedirectTo;
  f.location = std::move(location);
  return f;
}

// With hops of zero or less, handle issues no redirect and the route answers at once.
Fault Fault::redirect_chain(int hops) {
  Fault f;
  f.kind = Kind::RedirectChain;
  f.hops = hops;
  return f;
}

// Builds, configures and binds the server, then starts it on thread_ and returns only once
// is_running reports true, so a test may send requests right after construction.
FakeWarehouse::FakeWarehouse(std::optional<TlsFiles> tls) : tls_(tls.has_value()) {
  // A client that hangs up mid-answer must not end the test program.
  signal(SIGPIPE, SIG_IGN);
  if (tls) {
    server_ =
        std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->private_key.c_str());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) throw std::runtime_error("the fake warehouse could not be set up");
  // One server thread serves one connection for as long as it is kept
  // alive, so there must be more threads than the tests open connections.
  server_->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // High keep-alive limits let tests see connection reuse through reused_connection; idle
  // connections are closed after 5 seconds.
  server_->set_keep_alive_max_count(1000);
  server_->set_keep_alive_timeout(5);
  const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    handle(request, response);
  };
  // Every path matches for these four methods, so handle decides the answer, including the 404 for
  // unknown routes.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  // The built-in login route is an ordinary entry, so route() with the same method and path
  // replaces it.
  routes_[{"POST", kLoginTarget}] = [this](const LoggedRequest& request) { return login(request); };
  int listener = -1;
  // Keeps the descriptor of the socket the callback is given during binding, so it can be listened
  // on again below.
  server_->set_socket_options([&listener](int socket) {
    httplib::default_socket_options(socket);
    listener = socket;
  });
  // Binding without a fixed port lets the kernel pick a free one; a non-positive result means
  // binding failed.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("the fake warehouse could not bind a port");
  // The library listens with a backlog of 5: a burst of concurrent
  // connections would see SYNs dropped and retried a second later.
  ::listen(listener, 128);
  // listen_after_bind blocks until stop(), so it runs on its own thread, which the destructor
  // joins.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeWarehouse::~FakeWarehouse() {
  // stop() makes listen_after_bind return, so join can finish before the server object is
  // destroyed.
  server_->stop();
  thread_.join();
}

std::string FakeWarehouse::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeWarehouse::route(std::string method, std::string path, Handler handler) {
  std::scoped_lock lock(mutex_);
  // A later registration for the same method and path replaces the earlier handler.
  routes_[{std::move(method), std::move(path)}] = std::move(handler);
}

void FakeWarehouse::fault(std::string path, Fault fault, std::optional<int> times) {
  std::scoped_lock lock(mutex_);
  // Faults queue per path, and take_fault only ever uses the front one, so a fault without a count
  // stays in front for good and shadows any queued behind it.
  faults_[std::move(path)].push_back(ScriptedFault{std::move(fault), times});
}

void FakeWarehouse::clear_faults() {
  std::scoped_lock lock(mutex_);
  faults_.clear();
}

std::vector<LoggedRequest> FakeWarehouse::requests() const {
  std::scoped_lock lock(mutex_);
  return log_;
}

void FakeWarehouse::clear_log() {
  std::scoped_lock lock(mutex_);
  log_.clear();
}

// Caller must hold mutex_. Returns a copy of the front fault and counts it down. Example: with
// times 2 it yields the fault for two requests, then erases it, so the next queued fault or none
// applies. A count of zero or less still yields the fault once before removal.
std::optional<Fault> FakeWarehouse::take_fault(const std::string& path) {
  auto found = faults_.find(path);
  if (found == faults_.end() || found->second.empty()) return std::nullopt;
  ScriptedFault& next = found->second.front();
  Fault fault = next.fault;
  if (next.left && --*next.left <= 0) found->second.erase(found->second.begin());
  return fault;
}

// Runs on the server's pool threads, possibly many at once.
void FakeWarehouse::handle(const httplib::Request& request, httplib::Response& response) {
  LoggedRequest logged;
  logged.method = request.method;
  logged.target = request.target;
  logged.path = request.path;
  for (const auto& [name, value] : request.headers) {
    // The server's own bookkeeping entries are not what the client sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    logged.headers.emplace_back(name, value);
  }
  logged.body = request.body;
  logged.remote_port = request.remote_port;

  Handler handler;
  std::optional<Fault> fault;
  {
    std::scoped_lock lock(mutex_);
    // insert reports false when this remote port was seen before, which is taken to mean the same
    // connection is being reused.
    logged.reused_connection = !seen_ports_.insert(request.remote_port).second;
    // The entry is logged before any fault or handler runs, so faulted and unrouted requests are
    // logged too.
    log_.push_back(logged);
    // A redirect chain's later hops belong to the fault already taken.
    if (!request.has_param(kHopParameter)) fault = take_fault(request.path);
    // Routes are keyed on method and the decoded path without its query; the handler is copied so
    // it can run after the lock is released.
    auto found = routes_.find({request.method, request.path});
    if (found != routes_.end()) handler = found->second;
  }

  // A 302 with a Location header and an empty body.
  const auto redirect = [&](const std::string& location) {
    response.status = 302;
    response.set_header("Location", location);
    response.set_content("", "text/plain");
  };

  // Continues a chain. Example with vorn_hops 3: the first redirect carried hop 1, hops 1 and 2
  // redirect to hops 2 and 3, and hop 3 falls through to the route, so there are three redirects
  // in all. A missing or non-numeric value makes std::stoi throw.
  if (request.has_param(kHopParameter)) {
    int hop = std::stoi(request.get_param_value(kHopParameter));
    int hops = std::stoi(request.get_param_value("vorn_hops"));
    if (hop < hops) {
      redirect(request.path + "?" + kHopParameter + "=" + std::to_string(hop + 1) +
               "&vorn_hops=" + std::to_string(hops));
      return;
    }
  }

  // Kinds that answer on their own return here. Delay and a zero-hop chain fall through to the
  // normal answer, and the two body-distorting kinds act only once the handler's reply is built.
  if (fault) {
    switch (fault->kind) {
      case Fault::Kind::Status:
        response.status = fault->status;
        response.set_content(fault->body, "application/json");
        return;
      case Fault::Kind::MalformedBody:
        response.status = 200;
        response.set_content(fault->body, "application/json");
        return;
      case Fault::Kind::Delay:
        std::this_thread::sleep_for(fault->delay);
        break;
      case Fault::Kind::RedirectLoop:
        // request.target includes the query, so the client is sent back to exactly what it asked
        // for.
        redirect(request.target);
        return;
      case Fault::Kind::RedirectTo:
        redirect(fault->location);
        return;
      case Fault::Kind::RedirectChain:
        if (fault->hops > 0) {
          // Starts the chain at hop 1; later hops are answered at the top of handle without taking
          // another fault.
          redirect(request.path + "?" + kHopParameter +
                   "=1&vorn_hops=" + std::to_string(fault->hops));
          return;
        }
        break;
      case Fault::Kind::AbortMidBody:
      case Fault::Kind::LyingContentLength:
        break;
    }
  }

  // Unrouted requests get a plain-text 404 that names the method and path.
  Reply reply;
  if (handler) {
    reply = handler(logged);
  } else {
    reply.status = 404;
    reply.body = "no route for " + request.method + " " + request.path;
    reply.content_type = "text/plain";
  }
  response.status = reply.status;
  // Reply headers are set before any content provider, so they apply to every form of answer
  // below.
  for (const auto& [name, value] : reply.headers) response.set_header(name, value);

  if (fault && (fault->kind == Fault::Kind::AbortMidBody ||
                fault->kind == Fault::Kind::LyingContentLength)) {
    const bool lying = fault->kind == Fault::Kind::LyingContentLength;
    // Example with a 10-byte body: LyingContentLength with extra 100 announces 110 bytes and sends
    // 10; AbortMidBody announces 10 and sends 5.
    const std::size_t announced = lying ? reply.body.size() + fault->extra : reply.body.size();
    const std::size_t sent = lying ? reply.body.size() : reply.body.size() / 2;
    // shared_ptr keeps the body alive for the provider, which the library calls after handle
    // returns.
    auto body = std::make_shared<std::string>(std::move(reply.body));
    // Octet streams are never compressed by the server, so the announced
    // length is the one on the wire.
    response.set_content_provider(
        announced, "application/octet-stream",
        [body, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          // The first call writes the sent bytes; the next call comes at a nonzero offset and
          // returns false, which drops the connection short of the announced length. When sent is
          // 0, as for a body of under two bytes under AbortMidBody, the first call hangs up at
          // once.
          if (offset == 0 && sent > 0) {
            sink.write(body->data(), sent);
            return true;
          }
          return false;  // hang up
        });
    return;
  }
  if (reply.slice_bytes > 0) {
    auto body = std::make_shared<std::string>(std::move(reply.body));
    response.set_chunked_content_provider(
        reply.content_type,
        [body, slice = reply.slice_bytes, pause = reply.slice_pause,
         first_pause = reply.first_slice_pause](std::size_t offset, httplib::DataSink& sink) {
          // offset counts the bytes already written, so the provider is called again until the
          // whole body is out.
          if (offset >= body->size()) {
            sink.done();
            return true;
          }
          // Example: with slice_bytes 4 and a 10-byte body, pieces of 4, 4 and 2 go out, the first
          // after first_slice_pause and each of the others after slice_pause.
          std::this_thread::sleep_for(offset > 0 ? pause : first_pause);
          return sink.write(body->data() + offset, std::min(slice, body->size() - offset));
        });
    return;
  }
  response.set_content(reply.body, reply.content_type);
}

std::string test_data_path(std::string_view file) {
  // Built from the VORN_SOURCE_DIR macro, so the files are read from the source tree.
  return std::string(VORN_SOURCE_DIR) + "/tests/connector/data/" + std::string(file);
}

std::string read_test_file(std::string_view file) {
  std::ifstream in(test_data_path(file), std::ios::binary);
  // Throws when the file cannot be opened; otherwise it reads the whole file in binary mode.
  if (!in) throw std::runtime_error("missing test file " + std::string(file));
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Binds a loopback socket to port 0 so the kernel assigns a free port, reads the number back and
// closes the socket without listening, so nothing accepts on that port until something else takes
// it.
int closed_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  socklen_t length = sizeof(address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace vorn::testing
