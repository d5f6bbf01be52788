#pragma once
// Where the service manager keeps its state and listens: the directory named
// by ZURSVC_DIR, else /var/lib/zursvc; the socket is "control.sock" in it.
// Reads the environment on each call: call it before starting threads that
// change the environment.
#include <string>

namespace platform::svc {

constexpr const char* kStateDirVariable = "ZURSVC_DIR";
constexpr const char* kDefaultStateDir = "/var/lib/zursvc";

std::string manager_state_dir();
std::string manager_socket_path();

// Connect-back information the manager gives a service process.
constexpr const char* kSocketVariable = "ZURSVC_SOCKET";
constexpr const char* kNameVariable = "ZURSVC_NAME";
constexpr const char* kTokenVariable = "ZURSVC_TOKEN";

}  // namespace platform::svc
