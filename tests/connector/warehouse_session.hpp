#pragma once

// A session on the fake warehouse without a login: the transport, a token
// the fake accepts, and the fake's host, scheme and port. Result chunks are
// fetched only over https, so fakes that serve chunks run with TLS.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "connector/chunk.hpp"
#include "connector/fake_sql.hpp"
#include "connector/fake_warehouse.hpp"
#include "connector/query.hpp"
#include "connector/runtime.hpp"
#include "connector/session.hpp"
#include "connector/transport.hpp"

namespace vorn::testing {

// The test server certificate for 127.0.0.1, signed by the test root.
inline TlsFiles tls_files(const std::string& name = "server") {
  return {test_data_path(name + ".pem"), test_data_path(name + ".key")};
}

// No proxy variables; the test root trusted.
inline connector::TransportSettings loopback_settings() {
  connector::TransportSettings settings;
  settings.env = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
  settings.test_trust_roots = read_test_file("test_root.pem");
  return settings;
}

inline std::shared_ptr<connector::Transport> loopback_transport(
    connector::TransportSettings settings = loopback_settings()) {
  auto transport = connector::Transport::create(std::move(settings));
  if (!transport) throw std::runtime_error(transport.error().message());
  return *transport;
}

inline connector::ParvaneSession fake_session(
    const FakeWarehouse& server, std::string token = FakeSqlOptions{}.token,
    std::optional<std::chrono::milliseconds> timeout = std::chrono::seconds(30)) {
  connector::ParvaneSession session;
  session.transport = loopback_transport();
  session.account = "acme";
  session.session_token = std::move(token);
  session.timeout = timeout;
  session.host = server.host();
  session.protocol = server.base_url().starts_with("https") ? "https" : "http";
  session.port = static_cast<std::uint16_t>(server.port());
  return session;
}

// A runtime on a virtual clock, so that polling waits cost nothing.
struct VirtualRuntime {
  std::shared_ptr<connector::VirtualClock> clock = std::make_shared<connector::VirtualClock>();
  connector::Runtime runtime{4, clock};

  ConnectorResult<std::vector<ParvaneRow>> query(const connector::ParvaneSession& s,
                                                 std::string_view sql) {
    auto done = runtime.block_on([&] { return connector::session_query(runtime, s, sql); });
    if (!done) throw std::runtime_error(done.error().message());
    return std::move(*done);
  }
  ConnectorResult<connector::QueryExecutor> submit(const connector::ParvaneSession& s,
                                                   std::string_view sql) {
    auto done = runtime.block_on([&] { return connector::submit_query(runtime, s, sql); });
    if (!done) throw std::runtime_error(done.error().message());
    return std::move(*done);
  }
  ConnectorResult<std::vector<ParvaneRow>> fetch(connector::QueryExecutor& executor,
                                                 std::size_t limit) {
    auto done =
        runtime.block_on([&] { return connector::fetch_all_rows(runtime, executor, limit); });
    if (!done) throw std::runtime_error(done.error().message());
    return std::move(*done);
  }
};

// The requests of one method and path.
inline std::vector<LoggedRequest> requests_to(const FakeWarehouse& server, std::string_view method,
                                              std::string_view path) {
  std::vector<LoggedRequest> out;
  for (LoggedRequest& r : server.requests()) {
    if (r.method == method && r.path == path) out.push_back(std::move(r));
  }
  return out;
}

}  // namespace vorn::testing
