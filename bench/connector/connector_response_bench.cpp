// Reading a large query answer into its records, beside a bare on-demand
// walk of the same text.
//
//   bench_connector_response STEP [ROWS]   (default 500000 rows)
//
// Generates one answer of ROWS inline rows (about 100 bytes each, so 53 MB
// for the default) in memory, then times one step:
//   walk    a fresh simdjson on-demand parser visiting every value of the
//           text, unescaping every string, keeping nothing: the floor;
//   decode  parse_parvane_response_padded() on the same buffer: every
//           record, row and cell built;
//   copy    parse_parvane_response(), which first copies the body into a
//           padded buffer of its own.
// Each step runs in a fresh process (run.sh), so that each pays for its
// memory what a command pays.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <simdjson.h>

#include "connector/response.hpp"
#include "json_walk.hpp"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Eight columns of the kinds a warehouse returns: numbers, names, times,
// decimals, nulls, booleans, free text with escapes and non-ASCII letters.
std::string make_answer(std::size_t rows) {
  std::string out;
  out.reserve(rows * 104 + 4096);
  out +=
      R"({"data":{"parameters":[{"name":"TIMEZONE","value":"UTC"},{"name":"ROWS_PER_RESULTSET","value":0}],)"
      R"("rowtype":[)";
  const char* columns[][2] = {
      {"ID", "fixed"},     {"CUSTOMER", "text"}, {"CREATED_AT", "timestamp_ntz"},
      {"AMOUNT", "fixed"}, {"REGION", "text"},   {"ACTIVE", "boolean"},
      {"NOTE", "text"},    {"QTY", "fixed"}};
  for (int c = 0; c < 8; ++c) {
    if (c > 0) out += ',';
    out += R"({"name":")";
    out += columns[c][0];
    out += R"(","database":"ANALYTICS","schema":"MARTS","table":"ORDERS","type":")";
    out += columns[c][1];
    out +=
        R"(","nullable":true,"precision":38,"scale":2,"length":null,"byteLength":16777216,"collation":null})";
  }
  out += R"(],"rowset":[)";
  char buffer[256];
  for (std::size_t i = 0; i < rows; ++i) {
    const int n = std::snprintf(
        buffer, sizeof buffer,
        R"(%s["%zu","customer_%06zu","2026-0%zu-1%zu 12:%02zu:%02zu.000","%zu.%02zu",%s,"%s","%s","%zu"])",
        i == 0 ? "" : ",", i, i % 100000, i % 9 + 1, i % 10, i % 60, (i * 7) % 60, i % 100000,
        i % 100, i % 5 == 0 ? "null" : "\"eu-west\"", i % 2 ? "true" : "false",
        i % 3 == 0   ? "caf\xc3\xa9 \\\"latte\\\" order"
        : i % 3 == 1 ? "short"
                     : "line\\nbreak in a note",
        i % 1000);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  out +=
      R"(],"total":)" + std::to_string(rows) + R"(,"returned":)" + std::to_string(rows) +
      R"(,"queryId":"01b2c3d4-0000-1111-2222-333344445555","queryResultFormat":"json",)"
      R"("qrmk":"c2VjcmV0LWtleQ==","chunkHeaders":null,"chunks":[]},"code":null,"message":null,"success":true})";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string step = argc > 1 ? argv[1] : "";
  if (step != "walk" && step != "decode" && step != "copy" && step != "none") {
    std::fprintf(stderr, "usage: %s walk|decode|copy [ROWS]\n", argv[0]);
    return 2;
  }
  const std::size_t rows = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 500000;
  std::string text = make_answer(rows);
  const std::size_t size = text.size();
  text.reserve(size + simdjson::SIMDJSON_PADDING);

  double seconds = 0;
  std::size_t rows_read = 0;
  if (step == "none") {  // the text alone, to subtract from the others' counts
    rows_read = rows;
  } else if (step == "walk") {
    const double t0 = now();
    simdjson::ondemand::parser parser;
    simdjson::ondemand::document doc;
    vorn::bench::Walk w;
    simdjson::ondemand::value top;
    if (parser.iterate(text.data(), size, text.capacity()).get(doc) || doc.get_value().get(top) ||
        !w.value(top)) {
      std::fprintf(stderr, "walk failed\n");
      return 1;
    }
    seconds = now() - t0;
    rows_read = rows;
  } else {
    const double t0 = now();
    auto r = step == "decode"
                 ? vorn::parse_parvane_response_padded(text.data(), size, text.capacity())
                 : vorn::parse_parvane_response(text);
    seconds = now() - t0;
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().message().c_str());
      return 1;
    }
    rows_read = r->data->rowset->size();
    // The records are freed outside the timed part.
  }
  std::printf("%-7s %8.1f MB %8zu rows %8.4f s %8.0f MB/s\n", step.c_str(),
              static_cast<double>(size) / 1e6, rows_read, seconds,
              static_cast<double>(size) / 1e6 / seconds);
  return 0;
}
