// Peak memory and time of parsing two large texts, each beside a floor that
// reads the same file and looks at every byte once:
//
//   statements  one SELECT, then millions of "x;": the later statements are
//               checked, not kept
//   failing     a SELECT list of "a," items that fails at its last byte:
//               what the parse held until the error
//
// Every run is a fresh process (fork), so its peak resident memory is its
// own; floor and parse run in turns, and medians are reported beside the
// file's size and the load of the machine.
//
//   sql_memory_bench [megabytes] [runs] [folder]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sql/parser.hpp"

namespace {

struct Sample {
  double seconds = 0;
  long peak_kib = 0;
  bool succeeded = false;  // the work's answer
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  std::string text(static_cast<std::size_t>(in.tellg()), '\0');
  in.seekg(0);
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  return text;
}

// Runs `work` on the file's text in a child process; its time and peak.
template <typename Work>
Sample in_child(const std::string& path, Work work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const std::string text = read_file(path);
    _exit(work(text) ? 0 : 1);
  }
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  Sample s;
  s.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  s.peak_kib = usage.ru_maxrss;
  s.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string load() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void write_shape(const std::string& path, const std::string& head, const std::string& piece,
                 const std::string& tail, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block;
  for (std::size_t i = 0; i < (1 << 16) / piece.size(); ++i) block += piece;
  out << head;
  std::size_t written = head.size();
  while (written + block.size() + tail.size() < bytes) {
    out << block;
    written += block.size();
  }
  while (written + piece.size() + tail.size() <= bytes) {
    out << piece;
    written += piece.size();
  }
  out << tail;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 94;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::string folder = argc > 3 ? argv[3] : "/tmp";
  const std::size_t bytes = megabytes * 1000 * 1000;

  struct Shape {
    const char* name;
    std::string path;
    bool parses;
  };
  const Shape shapes[] = {
      {"statements", folder + "/sql_memory_statements.sql", true},
      {"failing", folder + "/sql_memory_failing.sql", false},
  };
  write_shape(shapes[0].path, "select o.a, b + 1 as c from t;\n", "x;", "\n", bytes);
  write_shape(shapes[1].path, "select ", "a,", "a)", bytes);

  std::printf("load before: %s\n", load().c_str());
  std::printf("%-11s %9s %11s %11s %8s %9s %9s %7s\n", "shape", "file MB", "floor MiB", "parse MiB",
              "x file", "floor s", "parse s", "parsed");
  for (const Shape& shape : shapes) {
    std::vector<double> floor_s, floor_peak, parse_s, parse_peak;
    bool expected = true;
    for (int r = 0; r < runs; ++r) {
      const Sample f = in_child(shape.path, [](const std::string& text) {
        volatile std::size_t lines =
            static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        return lines > 0;
      });
      const Sample p = in_child(
          shape.path, [](const std::string& text) { return vorn::sql::parse(text).has_value(); });
      expected = expected && p.succeeded == shape.parses;
      floor_s.push_back(f.seconds);
      floor_peak.push_back(static_cast<double>(f.peak_kib) / 1024);
      parse_s.push_back(p.seconds);
      parse_peak.push_back(static_cast<double>(p.peak_kib) / 1024);
    }
    const double file_mib = static_cast<double>(bytes) / (1 << 20);
    std::printf("%-11s %9.1f %11.1f %11.1f %8.2f %9.3f %9.3f %7s\n", shape.name,
                static_cast<double>(bytes) / 1e6, median(floor_peak), median(parse_peak),
                median(parse_peak) / file_mib, median(floor_s), median(parse_s),
                !expected      ? "WRONG"
                : shape.parses ? "yes"
                               : "no");
  }
  std::printf("load after: %s\n", load().c_str());
  std::printf("target: parse peak within 2x the file\n");
  for (const Shape& shape : shapes) std::remove(shape.path.c_str());
  return 0;
}
