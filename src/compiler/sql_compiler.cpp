/*
 * Turns a model's raw SQL into warehouse text. compile_sql strips configuration blocks, swaps ref
 * and source calls for qualified names from the manifest, expands macro calls for up to five
 * passes, deletes leftover control tags with clean_jinja, and finally turns each remaining `{{
 * name }}` into the bare name. MacroPatterns keeps one lazily prepared Entry per manifest macro,
 * indexed in the map's iteration order. It can be shared by the compiles of many models, and each
 * entry builds its call pattern and parameter forms once.
 */
#include "compiler/sql_compiler.hpp"

#include <array>
#include <initializer_list>
#include <mutex>

#include <fmt/format.h>

#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "compiler/identifiers.hpp"
#include "compiler/jinja_cleaner.hpp"
#include "compiler/replace_text.hpp"
#include "parser/sql_refs.hpp"

namespace vorn {

namespace {

// Macro expansion stops after this many passes, so a macro that calls itself
// cannot loop.
constexpr int kMacroPasses = 5;

bool is_quote(char c) {
  return c == '\'' || c == '"';
}

// Trimmed of white space, then of apostrophes at both ends, then of double
// quotes at both ends.
std::string_view unquoted(std::string_view piece) {
  piece = trim_unicode(piece);
  // Apostrophes are stripped first, then double quotes: `"'a'"` gives `'a'`, while `'"a"'` gives
  // `a`.
  for (char q : {'\'', '"'}) {
    while (!piece.empty() && piece.front() == q) piece.remove_prefix(1);
    while (!piece.empty() && piece.back() == q) piece.remove_suffix(1);
  }
  return piece;
}

// A piece with exactly one "=" is name=default; with none, or with two or more, the whole trimmed
// piece is the name. E.g. `sep='x'` gives name sep and default x. A default of None or null after
// unquoting means no default, and an empty name yields nullopt.
std::optional<MacroParam> param_of(std::string_view piece) {
  const std::size_t eq = piece.find('=');
  MacroParam param;
  if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos) {
    param.name = std::string(trim_unicode(piece.substr(0, eq)));
    const std::string_view value = unquoted(piece.substr(eq + 1));
    if (value != "None" && value != "null") param.default_value = std::string(value);
  } else {
    param.name = std::string(trim_unicode(piece));
  }
  if (param.name.empty()) return std::nullopt;
  return param;
}

// Matches `{{ name }}` where the name is an identifier and blanks are optional; compile_sql's last
// step replaces each match with group 1.
const Regex& bare_name_pattern() {
  static const Regex& r =
      *new Regex(Regex::compile_fixed(R"(\{\{\s*([a-zA-Z_][a-zA-Z0-9_]*)\s*\}\})"));
  return r;
}

void replace_each(std::string& text, std::initializer_list<std::string> forms,
                  std::string_view qualified) {
  for (const std::string& form : forms) replace_text(text, form, qualified);
}

// nullptr when the key is absent; otherwise whatever as_string gives for the value.
const std::string* config_text(const ModelInfo& model, std::string_view key) {
  const auto it = model.config.find(key);
  return it == model.config.end() ? nullptr : it->second.as_string();
}

// Refs the manifest does not know are left as written. The database and schema come from the
// target's fields, else from its config, and the schema falls back to "public". E.g. a ref to
// "orders" with database ANALYTICS and no schema becomes ANALYTICS.public.orders.
void resolve_refs(std::string& text, const ModelInfo& model, const TarqManifest& manifest) {
  for (const std::string& name : model.refs) {
    const auto it = manifest.models.find(name);
    if (it == manifest.models.end()) continue;
    const ModelInfo& target = it->second;
    std::string_view database = target.database;
    if (database.empty()) {
      const std::string* configured = config_text(target, "database");
      database = configured ? std::string_view(*configured) : std::string_view();
    }
    std::string_view schema = target.schema;
    if (schema.empty()) {
      const std::string* configured = config_text(target, "schema");
      schema = configured ? std::string_view(*configured) : std::string_view("public");
    }
    const std::string_view identifier = target.alias.empty() ? name : target.alias;
    // Parts that are no plain identifiers are quoted as the materialization
    // quotes them when it creates the relation.
    const std::string qualified =
        fmt::format("{}.{}.{}", quote_reference_part(database), quote_reference_part(schema),
                    quote_reference_part(identifier));
    // Only these four spellings are replaced: with or without a blank after `{{`, single or double
    // quotes, and exactly one blank before `}}`.
    replace_each(
        text,
        {fmt::format("{{{{ ref('{}') }}}}", name), fmt::format("{{{{ref('{}') }}}}", name),
         fmt::format("{{{{ ref(\"{}\") }}}}", name), fmt::format("{{{{ref(\"{}\") }}}}", name)},
        qualified);
  }
}

// The identifier comes from the source's table entry, else the table name itself; a missing
// database or schema is written as "unknown".
void resolve_sources(std::string& text, const ModelInfo& model, const TarqManifest& manifest) {
  for (const auto& [source_name, table_name] : model.sources) {
    const auto it = manifest.sources.find(source_name);
    if (it == manifest.sources.end()) continue;
    const SourceInfo& source = it->second;
    const auto table = source.tables.find(table_name);
    const std::string_view identifier =
        table == source.tables.end() ? std::string_view(table_name) : table->second.identifier;
    // Written as the schema file gives them: a part may be a placeholder
    // that the bare-name pass resolves later, or a name already quoted.
    const std::string qualified = fmt::format("{}.{}.{}", source.database.value_or("unknown"),
                                              source.schema.value_or("unknown"), identifier);
    replace_each(text,
                 {fmt::format("{{{{ source('{}', '{}') }}}}", source_name, table_name),
                  fmt::format("{{{{source('{}', '{}') }}}}", source_name, table_name),
                  fmt::format("{{{{ source(\"{}\", \"{}\") }}}}", source_name, table_name),
                  fmt::format("{{{{source(\"{}\", \"{}\") }}}}", source_name, table_name)},
                 qualified);
  }
}

}  // namespace

// What a macro call needs, prepared on first use.
struct MacroPatterns::Entry {
  // One macro parameter: its default and the four placeholder spellings replaced in the body.
  struct Param {
    std::optional<std::string> value;  // the default
    std::array<std::string, 4> forms;  // "{{ p }}", "{{p }}", "{{ p}}", "{{p}}"
  };

  // Both the name and the macro refer into the map given to the constructor, so that map must
  // outlive the MacroPatterns.
  std::string_view name;
  const MacroInfo* macro = nullptr;

  // The pattern, or nullopt when it does not compile (the macro is skipped).
  const Regex* pattern() const {
    // std::call_once runs prepare exactly once even under concurrent callers, and both accessors
    // share that one preparation.
    std::call_once(once_, [this] { prepare(); });
    return pattern_ ? &*pattern_ : nullptr;
  }
  const std::vector<Param>& params() const {
    std::call_once(once_, [this] { prepare(); });
    return params_;
  }

 private:
  // A failed compile leaves pattern_ empty. Parameters are parsed from the macro's parameter text
  // in declared order.
  void prepare() const {
    auto compiled = Regex::compile(
        fmt::format(R"((?s)\{{\{{\s*{}\s*\((.{{0,2000}}?)\)\s*\}}}})", escape_regex(name)));
    if (compiled) pattern_.emplace(std::move(*compiled));
    for (MacroParam& p : macro_params(macro->params)) {
      Param param;
      param.value = std::move(p.default_value);
      param.forms = {fmt::format("{{{{ {} }}}}", p.name), fmt::format("{{{{{} }}}}", p.name),
                     fmt::format("{{{{ {}}}}}", p.name), fmt::format("{{{{{}}}}}", p.name)};
      params_.push_back(std::move(param));
    }
  }

  mutable std::once_flag once_;
  mutable std::optional<Regex> pattern_;
  mutable std::vector<Param> params_;
};

// Entries follow the map's iteration order; nothing is compiled here, since each entry prepares
// itself on first use.
MacroPatterns::MacroPatterns(const NameMap<MacroInfo>& macros)
    : entries_(new Entry[macros.size()]), count_(macros.size()) {
  std::size_t i = 0;
  for (const auto& [name, macro] : macros) {
    entries_[i].name = name;
    entries_[i].macro = &macro;
    ++i;
  }
}

MacroPatterns::~MacroPatterns() = default;

const MacroPatterns::Entry& MacroPatterns::entry(std::size_t i) const {
  return entries_[i];
}

namespace {

// The macro's body with the parameters filled in from the call's arguments,
// control tags cleaned.
std::string expand_call(const MacroPatterns::Entry& entry, std::string_view args_text) {
  // Arguments fill parameters by position, and missing ones fall back to defaults; e.g. params (a,
  // b='x') with arguments "1" give a=1 and b=x. A parameter with neither keeps its placeholders,
  // and extra arguments are ignored.
  const std::vector<std::string> args = split_macro_args(args_text);
  const auto& params = entry.params();
  std::string body = entry.macro->body;
  for (std::size_t k = 0; k < params.size(); ++k) {
    const std::string* value = k < args.size() ? &args[k] : nullptr;
    if (value == nullptr && params[k].value) value = &*params[k].value;
    if (value == nullptr) continue;  // its placeholders stay
    for (const std::string& form : params[k].forms) replace_text(body, form, *value);
  }
  // Cleaning after substitution means an if block on a filled parameter keeps its body, since `{{
  // p }}` is gone. A block on an unfilled parameter still names `{{ p }}`, so clean_jinja removes
  // it.
  return clean_jinja(body);
}

// `text` with every configuration block removed whole, hooks and
// dictionaries included.
std::string without_config_blocks(const std::string& text) {
  // Text that is not valid UTF-8 is returned unchanged.
  if (!is_valid_utf8(text)) return text;
  ConfigBlockScan scan(text);
  std::string out;
  std::size_t copied = 0;
  while (const auto block = scan.next()) {
    if (out.empty()) out.reserve(text.size());
    out.append(text, copied, block->begin - copied);
    copied = block->end;
  }
  // With no block found, the input is returned without a copy.
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

void expand_macros(std::string& text, const MacroPatterns& macros) {
  // A pass that expands nothing ends the loop; calls produced by one expansion are expanded in the
  // next pass.
  for (int pass = 0; pass < kMacroPasses; ++pass) {
    bool changed = false;
    for (std::size_t i = 0; i < macros.size(); ++i) {
      const MacroPatterns::Entry& entry = macros.entry(i);
      // A call spells the name out, so a text without it has no match.
      if (text.find(entry.name) == std::string::npos) continue;
      const Regex* pattern = entry.pattern();
      if (pattern == nullptr) continue;
      std::vector<RegexMatch> matches = pattern->find_all(text);
      if (matches.empty()) continue;
      // Matches are taken from the text as it was before this macro's first
      // replacement; each replaces every occurrence in the current text.
      const std::string snapshot = text;
      for (const RegexMatch& m : matches) {
        // Every occurrence of the call's text is replaced at once, so identical calls expand
        // together, and later matches of the same text find nothing left.
        replace_text(text, m.group(snapshot, 0), expand_call(entry, m.group(snapshot, 1)));
        changed = true;
      }
    }
    if (!changed) break;
  }
}

}  // namespace

// Returns the next parameter from `cursor`, skipping pieces that give no name. For "a, b='x'," it
// yields a, then b with default x, and then nullopt after the empty trailing piece, with the
// cursor at npos.
std::optional<MacroParam> next_macro_param(std::string_view params, std::size_t& cursor) {
  // A cursor equal to the size is allowed, so a trailing empty piece is read once.
  while (cursor != std::string_view::npos && cursor <= params.size()) {
    const std::size_t comma = params.find(',', cursor);
    const std::string_view piece = comma == std::string_view::npos
                                       ? params.substr(cursor)
                                       : params.substr(cursor, comma - cursor);
    cursor = comma == std::string_view::npos ? std::string_view::npos : comma + 1;
    if (auto param = param_of(piece)) return param;
  }
  return std::nullopt;
}

std::vector<MacroParam> macro_params(std::string_view params) {
  std::vector<MacroParam> out;
  std::size_t cursor = 0;
  while (auto param = next_macro_param(params, cursor)) out.push_back(std::move(*param));
  return out;
}

// Splits at commas outside quotes and parentheses. The quote that opens and closes a quotation is
// dropped, and a quote of the other kind is kept. E.g. `'a,b', fn(1, 2)` gives "a,b" and "fn(1,
// 2)".
std::vector<std::string> split_macro_args(std::string_view args) {
  std::vector<std::string> out;
  if (trim_unicode(args).empty()) return out;
  std::string piece;
  long depth = 0;
  char open_quote = 0;  // 0: no quotation open
  for (char c : args) {
    if (is_quote(c)) {
      if (open_quote == 0) {
        open_quote = c;
        continue;
      }
      if (open_quote == c) {
        open_quote = 0;
        continue;
      }
      piece.push_back(c);
    } else if (c == '(') {
      piece.push_back(c);
      ++depth;
    } else if (c == ')') {
      piece.push_back(c);
      --depth;
    } else if (c == ',' && depth == 0 && open_quote == 0) {
      out.emplace_back(unquoted(piece));
      piece.clear();
    } else {
      piece.push_back(c);
    }
  }
  // A blank last piece is not added, so a trailing comma adds no argument, but "a,,b" yields an
  // empty middle argument.
  if (!trim_unicode(piece).empty()) out.emplace_back(unquoted(piece));
  return out;
}

// The order matters. Configuration blocks go first. Macros expand after ref and source are
// resolved. clean_jinja follows the macros, so tags written by macro bodies are removed too, and
// the bare-name pass comes last so it sees only placeholders no earlier step consumed.
std::string compile_sql(const ModelInfo& model, const TarqManifest& manifest,
                        const MacroPatterns& macros) {
  std::string text = model.raw_sql;
  // Configuration is read by the scan; left in, it would reach the warehouse
  // as invalid SQL.
  if (text.find("config") != std::string::npos) text = without_config_blocks(text);
  resolve_refs(text, model, manifest);
  resolve_sources(text, model, manifest);
  if (!manifest.macros.empty()) expand_macros(text, macros);
  text = clean_jinja(text);
  // E.g. `{{ schema_name }}` becomes `schema_name`; the substring check spares the regex on text
  // without placeholders.
  if (text.find("{{") != std::string::npos) text = bare_name_pattern().replace_all(text, "$1");
  return text;
}

std::string compile_sql(const ModelInfo& model, const TarqManifest& manifest) {
  // A fresh MacroPatterns per call compiles the macro patterns again for each model; the
  // three-argument form lets callers share one.
  const MacroPatterns macros(manifest.macros);
  return compile_sql(model, manifest, macros);
}

}  // namespace vorn
