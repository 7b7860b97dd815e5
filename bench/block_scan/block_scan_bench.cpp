// Times parse_sql on texts made of many opening pairs that never close, the
// worst case of the block scan, on a text of many small closed blocks, and
// on texts of configuration calls that never close.

#include <chrono>
#include <cstdio>
#include <string>

#include "parser/sql_refs.hpp"

namespace {

std::string repeat(const std::string& piece, std::size_t bytes) {
  std::string s;
  s.reserve(bytes + piece.size());
  while (s.size() < bytes) s += piece;
  return s;
}

double seconds(const std::string& text, std::size_t& calls) {
  const auto start = std::chrono::steady_clock::now();
  const vorn::ParsedSql parsed = vorn::parse_sql(text);
  const auto stop = std::chrono::steady_clock::now();
  calls = parsed.macro_calls.size();
  return std::chrono::duration<double>(stop - start).count();
}

}  // namespace

int main() {
  constexpr std::size_t kMegabyte = 1 << 20;
  struct Input {
    const char* name;
    std::string text;
  };
  const Input inputs[] = {
      {"unclosed {{", repeat("{{", kMegabyte)},
      {"unclosed {%", repeat("{%", kMegabyte)},
      {"unclosed {{ with calls", repeat("{{ f() ", kMegabyte)},
      {"closed blocks", repeat("{{ f(ref('a')) }} x ", kMegabyte)},
      {"unclosed config(", repeat("{{ config(", kMegabyte)},
      {"unclosed config('", repeat("{{ config('", kMegabyte)},
      {"unclosed config((", repeat("{{ config((", kMegabyte)},
  };
  for (const Input& in : inputs) {
    std::size_t calls = 0;
    const double s = seconds(in.text, calls);
    std::printf("%-24s %8zu bytes  %.4f s  (%zu calls)\n", in.name, in.text.size(), s, calls);
  }
  return 0;
}
