#pragma once
// Reads the version fields that the build embeds into every executable
// (CompanyName, FileDescription, FileVersion, ..., ProductVersion) from the
// file itself, without running it. Any thread may call it.
#include <map>
#include <string>

namespace platform {

// Field name -> value. Empty when the file cannot be read or carries no
// version fields; `error` (when given) then receives an errno value.
std::map<std::string, std::string> read_version_resource(const std::string& path, int* error = nullptr);

// Splits "a.b.c.d" into four numbers; missing or non-numeric parts are 0.
void split_version(const std::string& text, int numbers[4]);

}  // namespace platform
