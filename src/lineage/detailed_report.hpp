#pragma once

// The default report of `lineage`: a framed header, the trace's statistics,
// the target model and one section for each non-empty part of the result.

#include "lineage/trace.hpp"

namespace vorn {

// Writes the report to standard output. `show_content` adds the SQL of every
// model and the body of every macro, `show_columns` the documented columns.
void print_detailed_lineage(const LineageResult& result, bool show_content, bool show_columns);

}  // namespace vorn
