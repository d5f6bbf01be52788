#pragma once
// Where the window programs find the service tools (`sc`, `wmic`), which
// stand in for the Windows ones: in the directory named by the environment
// variable ZUR_TOOLS_DIR when it is set; otherwise beside the running program
// when the tool is there; otherwise in the install directory fixed when the
// project was built. The settings editor and the installer call this.
#include <string>

namespace operator_common {

constexpr const char* kToolsDirVariable = "ZUR_TOOLS_DIR";

// Full path of the tool named `tool`.
std::string service_tool_path(const std::string& tool);

}  // namespace operator_common
