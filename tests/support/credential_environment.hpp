#pragma once

// The environment a run reads its warehouse credentials from, saved when a
// test starts and put back as it was when the test ends.

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vorn::testing {

inline constexpr const char* kCredentialVariables[] = {
    "PARVANE_ACCOUNT",  "PARVANE_USER",   "PARVANE_PASSWORD", "PARVANE_WAREHOUSE",
    "PARVANE_DATABASE", "PARVANE_SCHEMA", "PARVANE_ROLE",     "HOME"};

class SavedCredentialEnvironment {
 public:
  SavedCredentialEnvironment() {
    for (const char* name : kCredentialVariables) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  SavedCredentialEnvironment(const SavedCredentialEnvironment&) = delete;
  SavedCredentialEnvironment& operator=(const SavedCredentialEnvironment&) = delete;
  ~SavedCredentialEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vorn::testing
