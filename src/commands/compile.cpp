#include "commands/compile.hpp"

#include "base/output.hpp"
#include "base/process.hpp"
#include "base/utf8.hpp"

namespace vorn {

Status compile_model(const std::filesystem::path& project, std::string_view model) {
  if (model.size() >= 4 && model.ends_with(".sql")) model.remove_suffix(4);

  // Resolved from the absolute PATH entries only, before the child enters
  // the project folder: a `tarq` shipped inside the project is never run.
  Result<std::filesystem::path> program = find_program("tarq");
  if (!program) return std::unexpected(std::move(program.error()));

  Result<ProcessOutput> result = run_process(ProcessSpec{
      .program = *program,
      .args = {"tarq", "compile", "--select", std::string(model)},
      .working_dir = project,
  });
  if (!result) return std::unexpected(std::move(result.error()));

  if (!result->stdout_bytes.empty()) out().write(to_lossy_utf8(result->stdout_bytes));
  if (!result->stderr_bytes.empty()) err().write(to_lossy_utf8(result->stderr_bytes));
  if (!result->success()) return fail("tarq compile failed");
  return {};
}

}  // namespace vorn
