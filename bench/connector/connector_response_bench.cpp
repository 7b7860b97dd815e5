// Reading a large query answer into its records, beside a bare on-demand
// walk of the same text.
//
//   bench_connector_response [ROWS] [ROUNDS]   (default 500000 rows, 7 rounds)
//
// Generates one answer of ROWS inline rows (about 100 bytes each, so 50 MB
// for the default) in memory, then times in turn, ROUNDS times each:
//   walk    simdjson's on-demand parser visiting every value of the text,
//           unescaping every string, keeping nothing: the floor;
//   decode  parse_parvane_response_padded() on the same buffer: every
//           record, row and cell built;
//   copy    parse_parvane_response(), which first copies the body into a
//           padded buffer of its own.
// and prints the median of each and the ratios to the walk. The decoded
// records are freed outside the timed part.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <simdjson.h>

#include "connector/response.hpp"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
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

struct Walk {
  std::size_t bytes = 0;
  double sum = 0;

  bool value(simdjson::ondemand::value v) {
    simdjson::ondemand::json_type t;
    if (v.type().get(t)) return false;
    switch (t) {
      case simdjson::ondemand::json_type::object: {
        simdjson::ondemand::object o;
        if (v.get_object().get(o)) return false;
        for (auto f : o) {
          simdjson::ondemand::field field;
          if (std::move(f).get(field)) return false;
          std::string_view key;
          if (field.unescaped_key().get(key)) return false;
          bytes += key.size();
          if (!value(field.value())) return false;
        }
        return true;
      }
      case simdjson::ondemand::json_type::array: {
        simdjson::ondemand::array a;
        if (v.get_array().get(a)) return false;
        for (auto e : a) {
          simdjson::ondemand::value ev;
          if (e.get(ev) || !value(ev)) return false;
        }
        return true;
      }
      case simdjson::ondemand::json_type::string: {
        std::string_view s;
        if (v.get_string().get(s)) return false;
        bytes += s.size();
        return true;
      }
      case simdjson::ondemand::json_type::number: {
        double d;
        if (v.get_double().get(d)) return false;
        sum += d;
        return true;
      }
      case simdjson::ondemand::json_type::boolean: {
        bool b;
        return !v.get_bool().get(b);
      }
      case simdjson::ondemand::json_type::null: {
        bool n;
        return !v.is_null().get(n);
      }
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 500000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  std::string text = make_answer(rows);
  const std::size_t size = text.size();
  text.reserve(size + simdjson::SIMDJSON_PADDING);

  simdjson::ondemand::parser parser;
  std::vector<double> walk, decode, copy;
  std::size_t rows_read = 0;
  for (int round = 0; round < rounds; ++round) {
    {
      const double t0 = now();
      simdjson::ondemand::document doc;
      Walk w;
      if (parser.iterate(text.data(), size, text.capacity()).get(doc)) return 1;
      simdjson::ondemand::value top;
      if (doc.get_value().get(top) || !w.value(top)) {
        std::fprintf(stderr, "walk failed\n");
        return 1;
      }
      walk.push_back(now() - t0);
    }
    {
      const double t0 = now();
      auto r = vorn::parse_parvane_response_padded(text.data(), size, text.capacity());
      decode.push_back(now() - t0);
      if (!r) {
        std::fprintf(stderr, "%s\n", r.error().message().c_str());
        return 1;
      }
      rows_read = r->data->rowset->size();
    }
    {
      const double t0 = now();
      auto r = vorn::parse_parvane_response(text);
      copy.push_back(now() - t0);
      if (!r) return 1;
    }
  }
  const double w = median(walk), d = median(decode), c = median(copy);
  std::printf("answer: %.1f MB, %zu rows, median of %d rounds\n", static_cast<double>(size) / 1e6,
              rows_read, rounds);
  std::printf("walk    %8.4f s %8.0f MB/s\n", w, static_cast<double>(size) / 1e6 / w);
  std::printf("decode  %8.4f s %8.0f MB/s  %5.2fx walk   (target <= 2x)\n", d,
              static_cast<double>(size) / 1e6 / d, d / w);
  std::printf("copy    %8.4f s %8.0f MB/s  %5.2fx walk\n", c, static_cast<double>(size) / 1e6 / c,
              c / w);
  std::printf("first round: walk %.4f s, decode %.4f s\n", walk[0], decode[0]);
  return 0;
}
