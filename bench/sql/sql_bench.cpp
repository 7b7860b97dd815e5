// Parses a generated SELECT of about 10 MB and reports MB/s beside the
// floors of the same bytes: one pass that reads every byte, and the
// tokenizer alone. Medians of several runs, one core.
//
// Then the shapes of the look ahead after ARRAY, MAP and STRUCT, each a
// SELECT list of about `shape megabytes` (2 by default), parsed beside the
// same list without any "<" and beside tokenizing the shape itself.
//
//   sql_bench [megabytes] [runs] [shape megabytes]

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

// A SELECT list of `piece(i)` for i = 0, 1, ... up to about `bytes`.
std::string select_of(std::size_t bytes, const std::function<std::string(std::size_t)>& piece) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; sql.size() < bytes; ++i) {
    if (i > 0) sql += ", ";
    sql += piece(i);
  }
  return sql + " FROM t";
}

struct Shape {
  const char* name;
  std::string sql;
};

// What the look ahead for type parameters meets: lists that never close
// with many plain items after each "<", lists one deeper than they close,
// after a bare name and after "::"; and types as models write them.
std::vector<Shape> type_shapes(std::size_t bytes) {
  std::string forty = "c1";
  for (int i = 2; i <= 40; ++i) forty += ", c" + std::to_string(i);
  std::string wide = "f0 int";
  for (int i = 1; i < 1500; ++i) wide += ", f" + std::to_string(i) + " int";
  auto n = [](std::size_t i) { return std::to_string(i); };
  return {
      {"no '<' (c0, c1, ...)", select_of(bytes, [&](std::size_t i) { return "c" + n(i); })},
      {"map<a, and 40 items", select_of(bytes, [&](std::size_t) { return "map<a, " + forty; })},
      {"struct<a, and 40 items",
       select_of(bytes, [&](std::size_t) { return "struct<a, " + forty; })},
      {"map < a, map < a, b > c",
       select_of(bytes, [](std::size_t) { return "map < a, map < a, b > c"; })},
      {"x::map < a, x::map < a, b > c",
       select_of(bytes, [](std::size_t) { return "x::map < a, x::map < a, b > c"; })},
      {"x::array<struct<.., map<..>>>",
       select_of(bytes,
                 [&](std::size_t i) {
                   return "x" + n(i) +
                          "::array<struct<a int, b map<string, decimal(10, 2)>>> AS c" + n(i);
                 })},
      {"x::struct<limit int, ..>",
       select_of(bytes,
                 [&](std::size_t i) {
                   return "x" + n(i) +
                          "::struct<limit int, `order` string, group array<int>> AS c" + n(i);
                 })},
      {"x::struct<1,500 fields>",
       select_of(bytes, [&](std::size_t i) { return "x" + n(i) + "::struct<" + wide + "> AS w"; })},
      {"STRUCT<a INT64, b STRING>(x, 'y')", select_of(bytes,
                                                      [&](std::size_t i) {
                                                        return "STRUCT<a INT64, b STRING>(x" +
                                                               n(i) + ", 'y') AS s";
                                                      })},
  };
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

  const double shape_mb = argc > 3 ? std::strtod(argv[3], nullptr) : 2;
  const std::vector<Shape> shapes = type_shapes(static_cast<std::size_t>(shape_mb * (1 << 20)));
  std::printf("\ntype parameter shapes, %.1f MB each, %d runs, medians\n", shape_mb, runs);
  double plain = 0;
  for (const Shape& shape : shapes) {
    bool parses = false;
    const double parsed = median_seconds(runs, [&] {
      auto doc = vorn::sql::parse(shape.sql);
      parses = doc.has_value();
      sink = sink + (doc ? doc->node_count() : 0);
    });
    const double tokens = median_seconds(runs, [&] {
      auto all = vorn::sql::tokenize(shape.sql);
      sink = sink + (all ? all->size() : 0);
    });
    if (plain == 0) plain = parsed;
    std::printf("%-34s %8.4f s  (%.2fx tokenize, %.2fx no '<')%s\n", shape.name, parsed,
                parsed / tokens, parsed / plain, parses ? "" : "  does not parse");
  }
  return 0;
}
