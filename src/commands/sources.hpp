#pragma once

#include <string_view>

#include "base/error.hpp"
#include "commands/options.hpp"
#include "records/records.hpp"

namespace vorn {

// `sources list`: the declared sources, optionally with tables and columns,
// or only those with a table no model reads.
Status list_sources(const SourcesListCmd& options, const TarqManifest& manifest);

// `sources usage`: the models that read a source ("src") or one of its
// tables ("src.table").
Status show_source_usage(std::string_view source_table, const TarqManifest& manifest);

// `sources locate`: what the manifest knows about one source.
Status locate_source(std::string_view source, const TarqManifest& manifest);

// "Source '{}' not found in manifest", the name's control characters escaped.
Error source_not_found_error(std::string_view source);

}  // namespace vorn
