#include "cli/cli_main.hpp"

#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/out_of_memory.hpp"
#include "base/output.hpp"
#include "base/style.hpp"
#include "cli/dispatch.hpp"
#include "cli/error_report.hpp"
#include "cli/parser.hpp"

namespace vorn::cli {

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

bool goes_to_stderr(const ParseResult& result) {
  if (const auto* help = std::get_if<HelpRequest>(&result)) return help->to_stderr;
  return std::holds_alternative<UsageError>(result);
}

// Parsing prints nothing, so which stream its text is for (and so whether it
// may carry colour) is known only afterwards: parse again when the stream's
// colour switch differs.
ParseResult parse_for_stream(const std::vector<std::string>& args) {
  const bool out_color = color_enabled();
  ParseResult result = parse(args, out_color);
  if (goes_to_stderr(result) && stderr_color_enabled() != out_color) {
    result = parse(args, stderr_color_enabled());
  }
  return result;
}

int run_command(const Cli& cli) {
  Status status;
  try {
    status = dispatch(cli);
  } catch (const ErrorException& e) {
    status = fail(e.error());
  } catch (const std::bad_alloc&) {
    status = fail(std::string(kOutOfMemory));
  } catch (const std::exception& e) {
    // A library throwing past a handler still ends as a report, not an abort.
    status = fail(e.what());
  }
  if (status) return 0;
  err().write(format_error_report(status.error()));
  return kFailed;
}

int run(const std::vector<std::string>& args) {
  ParseResult result = parse_for_stream(args);
  return std::visit(
      [](auto& r) -> int {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, HelpRequest>) {
          (r.to_stderr ? err() : out()).write(r.text);
          return r.to_stderr ? kUsage : 0;
        } else if constexpr (std::is_same_v<T, UsageError>) {
          err().write(r.text);
          return kUsage;
        } else {
          return run_command(r);
        }
      },
      result);
}

}  // namespace

int cli_main(std::vector<std::string> args) {
  // A program may be started with no arguments at all, not even its name.
  if (args.empty()) args.emplace_back("vorn");
  int status = run(args);
  out().flush();
  // Output that never arrived is not a success. A reader that went away
  // needs no telling; a full disk or a failing device does.
  if (out().failed()) {
    if (status == 0) status = kFailed;
    if (out().failure() != EPIPE) err().write(write_failure_report(out().failure()));
  }
  return status;
}

int cli_main(int argc, char** argv) {
  std::vector<std::string> args;
  args.reserve(argc > 0 ? static_cast<std::size_t>(argc) : 0);
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i]);
  return cli_main(std::move(args));
}

}  // namespace vorn::cli
