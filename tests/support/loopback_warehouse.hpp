#pragma once

// The fake warehouse over loopback, ready for ParvaneAdapter: one user with
// a password, logins that issue sessions, and statements run on SQLite for
// any live session.

#include <optional>
#include <string>
#include <string_view>

#include "adapters/credentials.hpp"
#include "adapters/parvane_adapter.hpp"
#include "connector/fake_sql.hpp"
#include "connector/fake_warehouse.hpp"

namespace vorn::testing {

// The fake at `server` over https, verified against the tests' own root
// alone; no proxy variables.
inline ParvaneEndpoint https_endpoint(const FakeWarehouse& server) {
  ParvaneEndpoint endpoint;
  endpoint.host = server.host();
  endpoint.protocol = "https";
  endpoint.port = static_cast<std::uint16_t>(server.port());
  endpoint.transport.env = [](const std::string&) { return std::optional<std::string>(); };
  endpoint.transport.test_trust_roots = read_test_file("test_root.pem");
  return endpoint;
}

class LoopbackWarehouse {
 public:
  static constexpr const char* kUser = "ana";
  static constexpr const char* kPassword = "secret-password";

  LoopbackWarehouse() {
    server.add_user({.name = kUser, .password = kPassword});
    sql.set_token_check([this](std::string_view token) { return server.session_valid(token); });
  }

  // Plain http to the fake; no proxy variables.
  ParvaneEndpoint endpoint() const {
    ParvaneEndpoint endpoint;
    endpoint.host = server.host();
    endpoint.protocol = "http";
    endpoint.port = static_cast<std::uint16_t>(server.port());
    endpoint.transport.env = [](const std::string&) { return std::optional<std::string>(); };
    return endpoint;
  }

  WarehouseCredentials credentials() const {
    return WarehouseCredentials{.account = server.account(),
                                .user = kUser,
                                .password = kPassword,
                                .warehouse = "wh",
                                .database = "shop_dev",
                                .schema = "analytics",
                                .role = std::nullopt};
  }

  FakeWarehouse server;
  FakeSql sql{server};
};

}  // namespace vorn::testing
