#pragma once

#include <string>
#include <string_view>

namespace vorn {

// `text` without its template control tags, evaluating nothing. A block
// `{% if name %}…{% endif %}` on a single name disappears with its body when
// the body writes `{{ name }}` (one blank on each side), else leaves its body;
// then every remaining if, endif, else, elif, for, endfor and set tag is
// deleted and the text between them stays. Other tags are kept.
std::string clean_jinja(std::string_view text);

}  // namespace vorn
