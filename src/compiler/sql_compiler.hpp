#pragma once

// Model template SQL to the plain SQL that the warehouse runs. No template
// engine: a fixed sequence of textual passes. References to models and
// sources become qualified names, calls of the project's macros are replaced
// by their filled-in bodies, control tags are resolved or removed, and a
// placeholder that holds a bare name becomes that name. Everything else stays
// as written.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/records.hpp"

namespace vorn {

// One parameter of a macro definition.
struct MacroParam {
  std::string name;                          // never empty
  std::optional<std::string> default_value;  // the text after "=", unquoted
  bool operator==(const MacroParam&) const = default;
};

// The next parameter of a macro's parameter text (the text between the
// parentheses of its definition), starting at `cursor`, which begins at 0 and
// is advanced past it; nullopt when none is left. The text is split at every
// "," and each piece at "=", without regard to quotes or parentheses; a
// default of None or null is no default, and a piece without a name yields
// nothing.
std::optional<MacroParam> next_macro_param(std::string_view params, std::size_t& cursor);

// Every parameter of `params`, in order.
std::vector<MacroParam> macro_params(std::string_view params);

// The arguments of one macro call, from the text between its parentheses:
// split at the commas outside quotes and parentheses, each trimmed and
// stripped of its quotes. An empty middle argument is kept, an empty last one
// dropped. Keyword arguments are not recognised: col='x' is col=x.
std::vector<std::string> split_macro_args(std::string_view args);

// The call patterns of a manifest's macros, shared by every model of a run:
// each macro's pattern (and its parameter list) is built on first use, once,
// from any thread.
class MacroPatterns {
 public:
  // `macros` must outlive this object and stay unchanged.
  explicit MacroPatterns(const NameMap<MacroInfo>& macros);
  ~MacroPatterns();
  MacroPatterns(const MacroPatterns&) = delete;
  MacroPatterns& operator=(const MacroPatterns&) = delete;

  struct Entry;
  std::size_t size() const { return count_; }
  const Entry& entry(std::size_t i) const;

 private:
  std::unique_ptr<Entry[]> entries_;
  std::size_t count_ = 0;
};

// The compiled SQL of `model`. Never fails: a reference, call or placeholder
// that cannot be resolved stays as written, for the warehouse to report.
std::string compile_sql(const ModelInfo& model, const TarqManifest& manifest);

// The same with the macro patterns of `manifest.macros` prepared once for many
// models; safe to call from many threads at once.
std::string compile_sql(const ModelInfo& model, const TarqManifest& manifest,
                        const MacroPatterns& macros);

}  // namespace vorn
