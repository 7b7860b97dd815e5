#include "compiler/jinja_cleaner.hpp"

#include <array>

#include "base/regex.hpp"
#include "base/utf8.hpp"
#include "compiler/replace_text.hpp"

namespace vorn {

namespace {

const Regex& block_pattern() {
  static const Regex& r =
      *new Regex(Regex::compile_fixed(R"((?s)\{%\s*if\s+(\w+)\s*%\}(.*?)\{%\s*endif\s*%\})"));
  return r;
}

// The leftover tags, deleted in this order: deleting one kind can join the
// pieces of a tag of a later kind, so they are not one alternation.
const std::array<const Regex*, 7>& leftover_patterns() {
  static const std::array<const Regex*, 7> patterns = {
      new Regex(Regex::compile_fixed(R"(\{%\s*if\s+[^%]*%\})")),
      new Regex(Regex::compile_fixed(R"(\{%\s*endif\s*%\})")),
      new Regex(Regex::compile_fixed(R"(\{%\s*else\s*%\})")),
      new Regex(Regex::compile_fixed(R"(\{%\s*elif\s+[^%]*%\})")),
      new Regex(Regex::compile_fixed(R"(\{%\s*for\s+[^%]*%\})")),
      new Regex(Regex::compile_fixed(R"(\{%\s*endfor\s*%\})")),
      new Regex(Regex::compile_fixed(R"(\{%\s*set\s+[^%]*%\})")),
  };
  return patterns;
}

}  // namespace

std::string clean_jinja(std::string_view input) {
  std::string text(input);
  // Every pattern starts with "{%". Texts that are not UTF-8 have no matches.
  if (text.find("{%") == std::string::npos || !is_valid_utf8(text)) return text;

  // Resolve single-name blocks, leftmost first. The text before the leftmost
  // match holds no complete if tag that an endif follows, and replacing does
  // not change it, so the next search may start where this match started.
  std::size_t from = 0;
  while (auto m = block_pattern().find(text, from)) {
    const std::string matched(m->group(text, 0));
    const std::string_view name = m->group(text, 1);
    const std::string_view body = m->group(text, 2);
    std::string mention = "{{ ";
    mention.append(name).append(" }}");
    const std::string replacement =
        body.find(mention) != std::string_view::npos ? std::string() : std::string(body);
    from = m->start();
    // The leftmost match is also the first occurrence of its text.
    replace_text(text, matched, replacement, from);
  }

  for (const Regex* pattern : leftover_patterns()) {
    if (text.find("{%") == std::string::npos) break;
    text = pattern->replace_all(text, std::string_view());
  }
  return text;
}

}  // namespace vorn
