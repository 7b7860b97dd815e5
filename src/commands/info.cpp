#include "commands/info.hpp"

#include "manifest/build.hpp"

namespace vorn {

Status show_info(const TarqManifest& manifest) {
  print_manifest_stats(manifest);
  return {};
}

}  // namespace vorn
