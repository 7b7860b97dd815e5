#include "adapters/parvane_adapter.hpp"

#include <chrono>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "base/escape.hpp"
#include "base/text_case.hpp"
#include "connector/auth.hpp"
#include "connector/chunk.hpp"

namespace vorn {

namespace {

// A statement that the warehouse still runs is polled until it finishes,
// however long it takes: the longest wait the runtime's clock can express.
// A dead server is still caught by the transport's connect time-out and
// stall detector on each request.
constexpr std::chrono::milliseconds kNoStatementDeadline =
    std::chrono::duration_cast<std::chrono::milliseconds>(connector::RuntimeClock::duration::max());

// `text` for the inside of a string literal: the warehouse reads a
// backslash there as an escape, so a backslash is written twice as well as
// a single quote. Otherwise a backslash before a quote would take the
// doubled quote apart, and the rest of the name would be read as SQL.
std::string quote_literal_body(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    out += c;
    if (c == '\'' || c == '\\') out += c;
  }
  return out;
}

// The context of a statement that failed. The statement holds the model's
// SQL and names from project files: its lines stay, every other control is
// escaped.
std::string sql_failure_context(std::string_view sql) {
  return fmt::format("Failed to execute SQL: {}",
                     escape_controls(sql, KeptControls::TabAndLineFeed));
}

}  // namespace

ParvaneAdapter::ParvaneAdapter(std::unique_ptr<connector::Runtime> runtime,
                               WarehouseCredentials credentials, ParvaneEndpoint endpoint)
    : runtime_(std::move(runtime)),
      endpoint_(std::move(endpoint)),
      credentials_(std::move(credentials)) {}

ParvaneAdapter::~ParvaneAdapter() {
  // The session (and with it the HTTPS client) goes before the runtime.
  session_.reset();
}

Status ParvaneAdapter::connect() {
  connector::ParvaneClientConfig config;
  config.account = credentials_.account;
  config.warehouse = credentials_.warehouse;
  config.database = credentials_.database;
  config.schema = credentials_.schema;
  config.role = credentials_.role;
  config.timeout = kNoStatementDeadline;
  config.host = endpoint_.host;
  config.protocol = endpoint_.protocol;
  config.port = endpoint_.port;

  Result<ConnectorResult<connector::ParvaneSession>> done = runtime_->block_on(
      connector::connect_task(credentials_.user, connector::PasswordAuth{credentials_.password},
                              std::move(config), endpoint_.transport));
  if (!done)
    return std::unexpected(std::move(done.error()).context("Failed to connect to Parvane"));
  if (!*done) return std::unexpected(done->error().context("Failed to connect to Parvane"));
  session_ = std::make_shared<const connector::ParvaneSession>(std::move(**done));
  return {};
}

QueryRow to_query_row(const ParvaneRow& row) {
  QueryRow out;
  for (const std::string_view name : row.column_names()) {
    std::string key(name);
    if (ConnectorResult<std::int64_t> i = row.get_i64(name)) {
      out.emplace(std::move(key), JsonValue(*i));
      continue;
    }
    if (ConnectorResult<double> f = row.get_f64(name)) {
      if (std::isfinite(*f)) out.emplace(std::move(key), JsonValue(*f));
      continue;
    }
    if (ConnectorResult<std::string> s = row.get_string(name)) {
      out.emplace(std::move(key), JsonValue(std::move(*s)));
      continue;
    }
    out.emplace(std::move(key), JsonValue(nullptr));
  }
  return out;
}

Result<std::vector<QueryRow>> ParvaneAdapter::execute_query(std::string_view sql) {
  if (!session_) return fail("Parvane connection not open");
  const std::string context = sql_failure_context(sql);
  connector::Runtime& runtime = *runtime_;
  std::shared_ptr<const connector::ParvaneSession> session = session_;
  Result<ConnectorResult<std::vector<ParvaneRow>>> done = runtime.block_on(
      [&runtime, session, sql] { return connector::session_query(runtime, *session, sql); });
  if (!done) return std::unexpected(std::move(done.error()).context(context));
  if (!*done) return std::unexpected(done->error().context(context));

  // Each row's cells go as soon as the row is keyed, so that the two forms
  // of the result are not held whole at the same time.
  std::vector<QueryRow> rows;
  rows.reserve((*done)->size());
  for (ParvaneRow& row : **done) {
    rows.push_back(to_query_row(row));
    row.values = RawRow();
  }
  return rows;
}

Result<std::uint64_t> ParvaneAdapter::execute_count(std::string_view sql) {
  if (!session_) return fail("Parvane connection not open");
  const std::string context = sql_failure_context(sql);
  connector::Runtime& runtime = *runtime_;
  std::shared_ptr<const connector::ParvaneSession> session = session_;
  Result<ConnectorResult<std::uint64_t>> done = runtime.block_on(
      [&runtime, session, sql] { return connector::session_query_count(runtime, *session, sql); });
  if (!done) return std::unexpected(std::move(done.error()).context(context));
  if (!*done) return std::unexpected(done->error().context(context));
  return **done;
}

Result<QueryResult> ParvaneAdapter::execute(std::string_view sql, bool fetch) {
  QueryResult result;
  if (fetch) {
    Result<std::vector<QueryRow>> rows = execute_query(sql);
    if (!rows) return std::unexpected(std::move(rows.error()));
    result.row_count = rows->size();
    if (!rows->empty()) result.rows = std::move(*rows);
  } else {
    // Rows nobody reads are counted, not kept (the materializations' and
    // the schema's statements).
    Result<std::uint64_t> count = execute_count(sql);
    if (!count) return std::unexpected(std::move(count.error()));
    result.row_count = *count;
  }
  result.message = fmt::format("SUCCESS {}", result.row_count);
  return result;
}

Result<std::optional<Relation>> ParvaneAdapter::get_relation(std::string_view database,
                                                             std::string_view schema,
                                                             std::string_view identifier) {
  const std::string sql = fmt::format("SHOW TABLES LIKE '{}' IN {}.{}",
                                      quote_literal_body(to_upper_unicode(identifier)),
                                      quote_identifier(database), quote_identifier(schema));
  // Only whether a row came back matters, not what it holds.
  Result<std::uint64_t> rows = execute_count(sql);
  // A failed lookup is no relation.
  if (!rows || *rows == 0) return std::optional<Relation>();
  return std::optional<Relation>(
      Relation{std::string(database), std::string(schema), std::string(identifier), "table"});
}

Status ParvaneAdapter::create_schema(std::string_view database, std::string_view schema) {
  const std::string sql = fmt::format("CREATE SCHEMA IF NOT EXISTS {}.{}",
                                      quote_identifier(database), quote_identifier(schema));
  Result<QueryResult> done = execute(sql, false);
  if (!done) return std::unexpected(std::move(done.error()));
  return {};
}

}  // namespace vorn
