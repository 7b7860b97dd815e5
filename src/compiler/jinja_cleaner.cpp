#include "compiler/jinja_cleaner.hpp"

#include <array>

#include "base/regex.hpp"
#include "base/utf8.hpp"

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

// Replaces every occurrence of `from` in `text` at or after `start`.
void replace_from(std::string& text, std::size_t start, std::string_view from,
                  std::string_view to) {
  std::size_t at = text.find(from, start);
  if (at == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  out.append(text, 0, at);
  std::size_t last = at;
  while (at != std::string::npos) {
    out.append(text, last, at - last);
    out.append(to);
    last = at + from.size();
    at = text.find(from, last);
  }
  out.append(text, last, std::string::npos);
  text = std::move(out);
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
    replace_from(text, from, matched, replacement);
  }

  for (const Regex* pattern : leftover_patterns()) {
    if (text.find("{%") == std::string::npos) break;
    text = pattern->replace_all(text, std::string_view());
  }
  return text;
}

}  // namespace vorn
