#pragma once

#include <string_view>

#include "base/error.hpp"
#include "commands/options.hpp"
#include "records/records.hpp"

namespace vorn {

// `schema check`: one model's documentation (`--model`), or the coverage of
// the whole project.
Status check_schema(const SchemaCheckCmd& options, const TarqManifest& manifest);

// `schema locate`: one model's schema information and the file where its
// schema most likely belongs.
Status locate_schema(std::string_view model, const TarqManifest& manifest);

// The folder part of a model path for the likely schema file: everything
// before the last component ("" for a file at the project root), or "models"
// when the path has no parent at all (empty, or the root alone).
std::string schema_folder(std::string_view model_path);

}  // namespace vorn
