#pragma once

// The warehouse adapter of the parvane warehouse: one logged-in connection
// on an asynchronous runtime of its own. Every operation blocks the calling
// thread until the runtime has finished the client's work; the calling
// thread must never be one of that runtime's workers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/credentials.hpp"
#include "adapters/warehouse_adapter.hpp"
#include "base/error.hpp"
#include "connector/row.hpp"
#include "connector/runtime.hpp"
#include "connector/session.hpp"
#include "connector/transport.hpp"

namespace vorn {

// Worker threads of each connection's runtime: enough for the concurrent
// chunk downloads of one statement, whose waits run other queued tasks.
inline constexpr std::size_t kParvaneRuntimeWorkers = 4;

// Where a connection goes: the account's own host unless `host` is set
// (then `protocol` and `port` apply too), over a transport with `transport`.
struct ParvaneEndpoint {
  std::optional<std::string> host;
  std::optional<std::string> protocol;
  std::optional<std::uint16_t> port;
  connector::TransportSettings transport;
};

class ParvaneAdapter final : public WarehouseAdapter {
 public:
  ParvaneAdapter(std::unique_ptr<connector::Runtime> runtime, WarehouseCredentials credentials,
                 ParvaneEndpoint endpoint = {});
  ~ParvaneAdapter() override;
  ParvaneAdapter(const ParvaneAdapter&) = delete;
  ParvaneAdapter& operator=(const ParvaneAdapter&) = delete;

  // Logs in with the password. On failure an earlier session stays.
  Status connect();

  Result<QueryResult> execute(std::string_view sql, bool fetch) override;
  Result<std::optional<Relation>> get_relation(std::string_view database, std::string_view schema,
                                               std::string_view identifier) override;
  Status create_schema(std::string_view database, std::string_view schema) override;
  bool is_connected() const override { return session_ != nullptr; }
  const std::string& database() const override { return credentials_.database; }
  const std::string& schema() const override { return credentials_.schema; }

  // The statement's rows, each cell typed by its text alone.
  Result<std::vector<QueryRow>> execute_query(std::string_view sql);
  // execute_query keeping no row: the number of rows the statement returned.
  Result<std::uint64_t> execute_count(std::string_view sql);

 private:
  // Declared so that release goes session, credentials, runtime.
  std::unique_ptr<connector::Runtime> runtime_;
  ParvaneEndpoint endpoint_;
  WarehouseCredentials credentials_;
  std::shared_ptr<const connector::ParvaneSession> session_;
};

// One result row as a QueryRow: per column, in position order, an integer,
// else a finite floating-point number (a NaN or infinity leaves the column
// out), else a text, else null.
QueryRow to_query_row(const ParvaneRow& row);

}  // namespace vorn
