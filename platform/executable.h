#pragma once
// Facts about the running program that the operating system knows.
#include <string>

namespace platform {

// Full path of the running executable; empty when it cannot be found.
std::string executable_path();

// True when the process runs with administrator rights (effective uid 0).
bool running_elevated();

}  // namespace platform
