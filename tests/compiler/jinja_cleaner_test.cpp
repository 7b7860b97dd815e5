/*
 * Table-drives the cleaner that strips Jinja control tags from SQL text. An if tag whose condition
 * is one bare name opens a block. When the block's body mentions that name as a placeholder with
 * exactly one blank on each side, the whole block goes; otherwise only its tags go. Comparisons,
 * calls and negations make no block, and then the if, elif, else, for and set tags are deleted
 * while their text stays. Tags with leading whitespace control, trailing control on endif, else
 * and endfor, and tags of any other kind stay as written.
 */
#include "compiler/jinja_cleaner.hpp"

#include <gtest/gtest.h>

namespace vorn {
namespace {

// One table row: a label printed on failure, the input and the expected output.
struct Case {
  const char* label;
  const char* in;
  const char* out;
};

// Blocks are resolved once per distinct text: in the repeated-block row, the two copies without a
// mention keep A, and the one mentioning a goes everywhere it appears.
TEST(CleanJinja, ResolvesBlocksAndDeletesLeftoverTags) {
  const Case cases[] = {
      {"no tags", "select 1\nfrom t -- {{ x }}", "select 1\nfrom t -- {{ x }}"},
      {"block mentioning its name disappears", "a {% if x %} where {{ x }} > 0 {% endif %} b",
       "a  b"},
      {"block without the mention keeps its body", "a {% if x %}\n  where y > 0\n{% endif %} b",
       "a \n  where y > 0\n b"},
      {"a mention without blanks does not count", "{% if x %}{{x}}{% endif %}", "{{x}}"},
      {"a mention with two blanks does not count", "{% if x %}{{  x  }}{% endif %}", "{{  x  }}"},
      {"another name's mention does not count", "{% if x %}{{ xy }}{% endif %}", "{{ xy }}"},
      {"spacing inside the block tags", "{%if  flag%}on{%   endif   %}", "on"},
      {"a comparison is no block; both branches stay",
       "{% if x > 1 %}big{% else %}small{% endif %}", "bigsmall"},
      {"a call is no block", "{% if var('full', false) %}\nwhere true\n{% endif %}\n",
       "\nwhere true\n\n"},
      {"a negation is no block", "{% if not x %}{{ x }}{% endif %}", "{{ x }}"},
      {"elif and else tags go", "{% if a > 1 %}A{% elif a > 0 %}B{% else %}C{% endif %}", "ABC"},
      {"nested blocks join their bodies", "{% if a %}1{% if b %}2{% endif %}3{% endif %}4", "1234"},
      {"nested block whose inner body mentions the outer name",
       "{% if a %}x{% if b %}{{ a }}{% endif %}y{% endif %}z", "yz"},
      {"a block repeated verbatim is resolved everywhere at once",
       "{% if a %}A{% endif %}-{% if a %}A{% endif %}-{% if a %}{{ a }}{% endif %}", "A-A-"},
      {"for and set tags go, their text stays",
       "{% set cols = ['a', 'b'] %}{% for c in cols %}{{ c }},{% endfor %}", "{{ c }},"},
      {"tags may span lines", "{% for c\n in cols %}x{% endfor\n %}", "x"},
      {"leading whitespace control is never matched", "{%- if x %}a{% endif %}", "{%- if x %}a"},
      {"trailing whitespace control on if: no block, the tag goes", "{% if x -%}a{% endif %}", "a"},
      {"trailing whitespace control on endif, else, endfor stays",
       "{% if x > 1 %}a{% else -%}b{% endif -%}{% for i in r %}{% endfor -%}",
       "a{% else -%}b{% endif -%}{% endfor -%}"},
      {"other tags stay",
       "{% macro m() %}{% call x() %}{% raw %}{% endset %}{# note #}{% endmacro %}",
       "{% macro m() %}{% call x() %}{% raw %}{% endset %}{# note #}{% endmacro %}"},
      {"an if tag without endif is deleted", "a {% if x %} b", "a  b"},
      {"unicode white space and names", "{%\u00a0if caf\u00e9\u3000%}ok{% endif %}", "ok"},
  };
  // Every row is checked even after a failure, and the label tells which one broke.
  for (const Case& c : cases) EXPECT_EQ(clean_jinja(c.in), c.out) << c.label;
}

}  // namespace
}  // namespace vorn
