#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "records/records.hpp"

namespace vorn {

// Writes target/vorn_manifest.json under `project_path`, atomically (a
// temporary file renamed over the old one). With `verbose` it prints
// "Manifest saved to target/vorn_manifest.json". Temporary files in target/
// that no save holds locked any more (left by saves that ended without
// finishing, in any process) are removed first; the process's own is
// removed on SIGINT, SIGTERM and SIGHUP once install_signal_cleanup
// (base/signal_cleanup.hpp) has run. Failures are the system's messages,
// without context.
Status save_manifest(const std::filesystem::path& project_path, const TarqManifest& manifest,
                     bool verbose);

// Reads target/vorn_manifest.json under `project_path`. A file that cannot
// be read is the system's error, decoding errors are the reader's own; no
// context is added.
Result<TarqManifest> load_manifest(const std::filesystem::path& project_path);

// The decoding of the file's text, with the file's error messages.
Result<TarqManifest> manifest_from_json(std::string_view text);

// As manifest_from_json, for text whose capacity leaves SIMDJSON_PADDING
// spare bytes after it (read_json_file gives such text): no copy is made.
Result<TarqManifest> manifest_from_padded_json(const std::string& text);

// The write(2) that saving goes through; tests replace it to fail midway.
using WriteCall = std::function<ssize_t(int fd, const void* data, std::size_t size)>;

// Replaces `file` with `data` atomically: the bytes go to a fresh temporary
// file in the same folder, locked while it is written, which is then
// renamed over `file`. Readers see the old file or the new one, never a
// part; on failure the temporary file is removed and `file` is left as it
// was. Errors are the system's text
// ("failed to write whole buffer" for a write that accepts no bytes).
Status replace_file(const std::filesystem::path& file, std::string_view data,
                    const WriteCall& write_call = {});

// save_manifest with its write step replaceable.
Status save_manifest_with(const std::filesystem::path& project_path, const TarqManifest& manifest,
                          bool verbose, const WriteCall& write_call);

}  // namespace vorn
