// Parses a generated SELECT of about 10 MB and reports MB/s beside the
// floors of the same bytes: one pass that reads every byte, and the
// tokenizer alone. Medians of several runs, one core.
//
//   sql_bench [megabytes] [runs]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "column_lineage/column_lineage.hpp"
#include "sql/parser.hpp"
#include "sql/tokenizer.hpp"

namespace {

// A SELECT list with the shapes compiled models have: qualified columns,
// arithmetic, casts, CASE, calls with windows, comments; then a FROM with
// joins and a WHERE.
std::string generate(std::size_t bytes) {
  std::string sql = "-- generated\nwith base as (select * from raw.orders)\nselect\n";
  const char* shapes[] = {
      "    o.amount_{0} * 100 as amount_cents_{0}",
      "    coalesce(c.customer_name_{0}, 'unknown') as customer_name_{0}",
      "    cast(o.ordered_at_{0} as timestamp) as ordered_{0}",
      "    case when o.status_{0} = 'done' then 1 when o.status_{0} is null then 0 else -1 end "
      "as status_code_{0}",
      "    sum(o.amount_{0}) over (partition by o.customer_id order by o.ordered_at) as "
      "running_{0}",
      "    o.payload_{0}:customer.id::varchar /* nested */ as payload_id_{0}",
      "    \"Mixed Case {0}\"",
      "    round((o.a_{0} + o.b_{0}) / nullif(o.c_{0}, 0), 2) as ratio_{0}",
  };
  std::size_t i = 0;
  while (sql.size() < bytes) {
    std::string item = shapes[i % std::size(shapes)];
    const std::string n = std::to_string(i);
    for (std::size_t at; (at = item.find("{0}")) != std::string::npos;) item.replace(at, 3, n);
    if (i > 0) sql += ",\n";
    sql += item;
    ++i;
  }
  sql +=
      "\nfrom base o\nleft join analytics.customers c on o.customer_id = c.id\n"
      "where o.amount > 0 and (o.status in ('a', 'b') or o.flag)\n";
  return sql;
}

double median_seconds(int runs, const std::function<void()>& work) {
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    work();
    times.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  const std::string sql = generate(megabytes << 20);
  const double mb = static_cast<double>(sql.size()) / (1 << 20);

  volatile std::size_t sink = 0;
  const double read = median_seconds(runs, [&] {
    // Every byte looked at once: newlines counted.
    sink = sink + static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '\n'));
  });
  const double tokenize = median_seconds(runs, [&] {
    auto tokens = vorn::sql::tokenize(sql);
    sink = sink + (tokens ? tokens->size() : 0);
  });
  const double parse = median_seconds(runs, [&] {
    auto doc = vorn::sql::parse(sql);
    sink = sink + (doc ? doc->node_count() : 0);
  });
  const double extract = median_seconds(runs, [&] {
    auto entries = vorn::extract_select_columns(sql);
    sink = sink + (entries ? entries->size() : 0);
  });

  std::printf("input: %.1f MB SELECT, %d runs, medians\n", mb, runs);
  std::printf("%-34s %8.1f MB/s  %8.4f s\n", "floor: read every byte", mb / read, read);
  std::printf("%-34s %8.1f MB/s  %8.4f s\n", "floor: tokenize", mb / tokenize, tokenize);
  std::printf("%-34s %8.1f MB/s  %8.4f s  (%.2fx tokenize)\n", "parse", mb / parse, parse,
              parse / tokenize);
  std::printf("%-34s %8.1f MB/s  %8.4f s  (%.2fx tokenize)\n", "extract_select_columns",
              mb / extract, extract, extract / tokenize);
  return 0;
}
