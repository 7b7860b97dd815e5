#pragma once

// What the run command needs to open warehouse connections: the default
// database and schema from the project's connection profile, the account and
// login from the environment.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/error.hpp"

namespace vorn {

// Plain data, copied into every connection. The password is never printed,
// logged or written anywhere.
struct WarehouseCredentials {
  std::string account;
  std::string user;
  std::string password;
  std::string warehouse;
  std::string database;
  std::string schema;
  std::optional<std::string> role;
};

// The raw bytes of an environment variable, nullopt when it is unset.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;

// The process environment.
EnvironmentLookup process_environment();

// The credentials for the project at `project_path`. Problems with
// tarq_project.yml or profiles.yml are never reported (the database is then
// "TARQ", the schema "PUBLIC"); a missing PARVANE_ACCOUNT, PARVANE_USER,
// PARVANE_PASSWORD or PARVANE_WAREHOUSE is, the first in that order.
// PARVANE_DATABASE, PARVANE_SCHEMA and PARVANE_ROLE override when set. HOME
// (for `.tarq/profiles.yml`) and the variables are read through `env`.
Result<WarehouseCredentials> load_credentials(const std::filesystem::path& project_path,
                                              const EnvironmentLookup& env);
Result<WarehouseCredentials> load_credentials(const std::filesystem::path& project_path);

}  // namespace vorn
