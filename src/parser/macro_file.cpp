#include "parser/macro_file.hpp"

#include <string_view>

#include "base/file.hpp"
#include "base/utf8.hpp"
#include "parser/sql_refs.hpp"

namespace vorn {

namespace {

struct MacroBlock {
  std::string name;
  std::string params;
  Utf8String body;
};

// The body from `body_start` to the first end tag before `region_end`, or to
// the region's end when there is none, trimmed. Its ends are a tag's edge or
// the text's end, so it is a piece of the checked text.
Utf8String body_text(Utf8View checked, std::size_t body_start, std::size_t region_end,
                     const Regex& end_pattern) {
  const std::string_view region = checked.text().substr(0, region_end);
  std::size_t body_end = region_end;
  if (auto end_tag = end_pattern.find(region, body_start)) body_end = end_tag->start();
  const std::optional<Utf8View> body = checked.substr(body_start, body_end - body_start);
  return body ? Utf8String(trim_unicode(*body)) : Utf8String();
}

// Definitions whose tag holds a parenthesised parameter list (macros, tests).
// A definition's region ends where the next match of the same start pattern
// begins; nothing of a definition is read past its region, so a tag whose
// list or "%}" does not end inside it is skipped.
void call_style_pass(Utf8View checked, const Regex& start_pattern, const Regex& end_pattern,
                     std::vector<MacroBlock>& blocks) {
  const std::string_view text = checked;
  const auto starts = start_pattern.find_all(checked);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const RegexMatch& m = starts[k];
    const std::size_t region_end = k + 1 < starts.size() ? starts[k + 1].start() : text.size();
    const std::size_t open = m.end();  // just after the "("
    if (open >= text.size()) continue;
    int depth = 1;
    std::size_t close = open;
    for (; close < region_end; ++close) {
      if (text[close] == '(') {
        ++depth;
      } else if (text[close] == ')' && --depth == 0) {
        break;
      }
    }
    if (close >= region_end) continue;
    const std::size_t tag_end = text.substr(0, region_end).find("%}", close + 1);
    if (tag_end == std::string_view::npos) continue;
    const std::size_t body_start = tag_end + 2;
    blocks.push_back({std::string(m.group(text, 1)),
                      std::string(trim_unicode(text.substr(open, close - open))),
                      body_text(checked, body_start, region_end, end_pattern)});
  }
}

void materialization_pass(Utf8View text, std::vector<MacroBlock>& blocks) {
  const auto starts = materialization_start_pattern().find_all(text);
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const RegexMatch& m = starts[k];
    const std::size_t region_end = k + 1 < starts.size() ? starts[k + 1].start() : text.size();
    blocks.push_back({std::string(m.group(text, 1)), std::string(trim_unicode(m.group(text, 2))),
                      body_text(text, m.end(), region_end, materialization_end_pattern())});
  }
}

}  // namespace

std::vector<MacroInfo> parse_macro_text(std::string_view input, const std::string& path_text) {
  if (const std::optional<Utf8View> text = Utf8View::check(input)) {
    return parse_macro_text(*text, path_text);
  }
  return parse_macro_text(Utf8String::lossy(input).view(), path_text);
}

std::vector<MacroInfo> parse_macro_text(Utf8View text, const std::string& path_text) {
  std::vector<MacroBlock> blocks;
  call_style_pass(text, macro_start_pattern(), macro_end_pattern(), blocks);
  materialization_pass(text, blocks);
  call_style_pass(text, test_start_pattern(), test_end_pattern(), blocks);

  std::vector<MacroInfo> out;
  out.reserve(blocks.size());
  for (MacroBlock& b : blocks) {
    ParsedSql parsed = parse_sql(b.body.view());
    out.push_back(MacroInfo{std::move(b.name), path_text, std::move(b.params),
                            std::move(b.body).release(), std::move(parsed.refs),
                            std::move(parsed.sources), std::move(parsed.macro_calls)});
  }
  return out;
}

Result<std::vector<MacroInfo>> parse_macro_file(const std::filesystem::path& project_path,
                                                const std::filesystem::path& file) {
  auto text = read_utf8_file(file);
  if (!text) return std::unexpected(std::move(text.error()));
  return parse_macro_text(text->view(), relative_path_text(project_path, file));
}

}  // namespace vorn
