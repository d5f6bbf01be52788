#pragma once
// File-system operations the log writer and the agent need, kept apart from
// the operating system's own calls. Any thread may call these; they return 0
// on success or -1 with the system error code left for last_system_error().
#include <string>
#include <vector>

namespace platform {

// Creates one directory; an existing directory is not an error.
int make_directory(const std::string& path);

// Moves `from` to `to`, replacing an existing file at `to`; across file
// systems it copies and then deletes the source.
int move_file_replace(const std::string& from, const std::string& to);

// Deletes one file (never a directory).
int delete_file(const std::string& path);

bool is_regular_file(const std::string& path);

// Names of the entries of a directory (without "." and ".."), in no order.
int list_directory(const std::string& path, std::vector<std::string>& names);

}  // namespace platform
