/*
 * Picks the path to start a tool with: ZUR_TOOLS_DIR plus the name when that variable is
 * non-empty, else the same name beside the running executable when a regular file is there, else
 * the bare name.
 */
#include "editor/common/tool_locations.h"

#include <cstdlib>

#include "platform/executable.h"
#include "platform/files.h"

namespace operator_common {

std::string service_tool_path(const std::string& tool) {
  const char* dir = std::getenv(kToolsDirVariable);
  if (dir != nullptr && *dir != '\0') return std::string(dir) + "/" + tool;
  const std::string self = platform::executable_path();
  const std::size_t slash = self.rfind('/');
  if (slash != std::string::npos) {
    const std::string beside = self.substr(0, slash + 1) + tool;
    if (platform::is_regular_file(beside)) return beside;
  }
  return tool;
}

}  // namespace operator_common
