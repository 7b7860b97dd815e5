/*
 * Builds WarehouseCredentials for a project from its profile and from environment variables read
 * through an EnvironmentLookup. load_credentials starts from the default database and schema,
 * which a profile output can replace, then reads four required variables and stops at the first
 * one that is missing or not UTF-8, then applies optional overrides. lookup sorts each variable
 * into found, unset or not UTF-8, and quoted_raw renders rejected bytes for the error message.
 */
#include "adapters/credentials.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "base/escape.hpp"
#include "base/file.hpp"
#include "base/utf8.hpp"
#include "base/yaml.hpp"
#include "manifest/config.hpp"

namespace vorn {

namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultDatabase = "TARQ";
constexpr const char* kDefaultSchema = "PUBLIC";

// The profile that tarq_project.yml names with `profile`; the project's name
// is never used in its place here.
std::optional<std::string> profile_name(const fs::path& project_path) {
  auto text = read_text_file(project_path / "tarq_project.yml");
  if (!text) return std::nullopt;
  auto doc = parse_yaml(*text);
  if (!doc) return std::nullopt;
  const YamlValue* profile = doc->get("profile");
  if (profile == nullptr || profile->as_string() == nullptr) return std::nullopt;
  return *profile->as_string();
}

// A value for an error message: in double quotes, with quotes, backslashes
// and control characters escaped and bytes that are not UTF-8 as \xHH.
std::string quoted_raw(std::string_view bytes) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // The lead byte gives the sequence length: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4; a
    // continuation byte such as 0x80, or 0xF8 and above, gives 0.
    std::size_t len = c < 0x80           ? 1
                      : (c >> 5) == 0x6  ? 2
                      : (c >> 4) == 0xE  ? 3
                      : (c >> 3) == 0x1E ? 4
                                         : 0;
    // A bad lead byte, a sequence cut off by the end, or one that is_valid_utf8 rejects emits only
    // its first byte as \xHH and resumes at the next byte, so a stray 0xFF becomes \xFF.
    if (len == 0 || i + len > bytes.size() || !is_valid_utf8(bytes.substr(i, len))) {
      out += fmt::format("\\x{:02X}", c);
      ++i;
      continue;
    }
    // When c1_control_at reports nonzero, the escape is built from the sequence's second byte.
    if (c1_control_at(bytes, i) != 0) {
      append_control_escape(out, static_cast<unsigned char>(bytes[i + 1]));
    } else if (len > 1) {
      out.append(bytes.substr(i, len));
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (is_c0_or_delete(c)) {
      append_control_escape(out, c);
    } else {
      out.push_back(static_cast<char>(c));
    }
    i += len;
  }
  out.push_back('"');
  return out;
}

enum class Lookup { Found, Unset, NotUnicode };

struct Variable {
  Lookup state = Lookup::Unset;
  std::string value;  // the raw bytes when set
};

// An unset variable yields the default Variable, state Unset with an empty value; set bytes are
// kept even when they are not UTF-8, so required can show them.
Variable lookup(const EnvironmentLookup& env, const char* name) {
  std::optional<std::string> raw = env(name);
  if (!raw) return {};
  const Lookup state = is_valid_utf8(*raw) ? Lookup::Found : Lookup::NotUnicode;
  return {state, std::move(*raw)};
}

// Only a Found value passes; otherwise the error says the variable is not set, with the cause as
// its detail.
Result<std::string> required(const EnvironmentLookup& env, const char* name) {
  Variable v = lookup(env, name);
  if (v.state == Lookup::Found) return std::move(v.value);
  std::string cause = "environment variable not found";
  if (v.state == Lookup::NotUnicode) {
    cause = "environment variable was not valid unicode";
    // A password must not reach the screen, even a mistyped one.
    if (std::string_view(name) != "PARVANE_PASSWORD") cause += ": " + quoted_raw(v.value);
  }
  return fail(Error(fmt::format("{} environment variable not set", name), {std::move(cause)}));
}

// Unset and non-UTF-8 values are treated alike, so the override is skipped.
std::optional<std::string> optional_variable(const EnvironmentLookup& env, const char* name) {
  Variable v = lookup(env, name);
  if (v.state != Lookup::Found) return std::nullopt;
  return std::move(v.value);
}

}  // namespace

EnvironmentLookup process_environment() {
  return [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

Result<WarehouseCredentials> load_credentials(const fs::path& project_path,
                                              const EnvironmentLookup& env) {
  WarehouseCredentials creds;
  creds.database = kDefaultDatabase;
  creds.schema = kDefaultSchema;
  if (const std::optional<std::string> profile = profile_name(project_path)) {
    const std::optional<std::string> home = env("HOME");
    const std::optional<ProfileOutput> output =
        find_profile_output(project_path, *profile, profiles_home(home ? home->c_str() : nullptr));
    if (output) {
      creds.database = output->database.value_or(kDefaultDatabase);
      creds.schema = output->schema.value_or(kDefaultSchema);
    }
  }

  // This order decides which variable is reported: with all four missing, the error names
  // PARVANE_ACCOUNT.
  struct {
    const char* name;
    std::string* into;
  } const required_variables[] = {{"PARVANE_ACCOUNT", &creds.account},
                                  {"PARVANE_USER", &creds.user},
                                  {"PARVANE_PASSWORD", &creds.password},
                                  {"PARVANE_WAREHOUSE", &creds.warehouse}};
  for (const auto& v : required_variables) {
    Result<std::string> value = required(env, v.name);
    if (!value) return fail(std::move(value.error()));
    *v.into = std::move(*value);
  }
  // Overrides come after the profile, so a set PARVANE_DATABASE wins over the profile's database.
  if (auto database = optional_variable(env, "PARVANE_DATABASE")) creds.database = *database;
  if (auto schema = optional_variable(env, "PARVANE_SCHEMA")) creds.schema = *schema;
  // Role stays empty when PARVANE_ROLE is unset or not UTF-8.
  creds.role = optional_variable(env, "PARVANE_ROLE");
  return creds;
}

Result<WarehouseCredentials> load_credentials(const fs::path& project_path) {
  return load_credentials(project_path, process_environment());
}

}  // namespace vorn
