#pragma once
// Where the window programs find the service tools (`sc`, `wmic`), which
// stand in for the Windows ones: in the directory named by the environment
// variable ZUR_TOOLS_DIR when it is set; otherwise beside the running program
// (a release folder, and every instance's bin directory copied from it, holds
// them); otherwise by bare name, found in PATH when the program starts (the
// package links them into /usr/bin). The settings editor and the installer
// call this.
#include <string>

namespace operator_common {

constexpr const char* kToolsDirVariable = "ZUR_TOOLS_DIR";

// The path (or the bare name) to start the tool named `tool` with.
std::string service_tool_path(const std::string& tool);

}  // namespace operator_common
