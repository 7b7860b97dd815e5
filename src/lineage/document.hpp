#pragma once

// The JSON text of a lineage document, the form in which tools and agents
// read a model's lineage. Members whose presence depends on the document are
// left out entirely (no key, no null) when absent.

#include <string>

#include "lineage/layers.hpp"

namespace vorn {

// The document as pretty JSON (two-space indent), without a final newline.
std::string write_lineage_document_json(const LineageDocument& document);

}  // namespace vorn
