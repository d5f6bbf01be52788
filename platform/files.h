#pragma once
// File-system operations the log writer and the agent need, kept apart from
// the operating system's own calls. Any thread may call these; they return 0
// on success or -1 with the system error code left for last_system_error().
#include <cstdio>
#include <string>
#include <vector>

namespace platform {

// Reads a whole regular file of at most `capacity` bytes into `buffer`
// (a link is followed: what counts is the file itself) and gives its size
// and permission bits, read from the open file. -1 with errno EFBIG when the
// file is larger, EINVAL when it is not a regular file.
int read_small_file(const std::string& path, void* buffer, std::size_t capacity, std::size_t* size,
                    unsigned* permissions);

// Creates one directory with `permissions` (the process's umask may only take
// bits away); an existing directory is not an error and keeps its mode.
int make_directory(const std::string& path, unsigned permissions = 0777);

// How open_instance_file opens a file of the instance (log, session number,
// shared-memory file).
enum class FileAccess {
  read,       // read only; never created
  append,     // read, and write at the end; created when absent
  rewrite,    // read and write from an empty file; created when absent
  write_new,  // write only, from an empty file; created when absent
};

// Opens an instance file the way a file that others might have prepared
// must be opened: a symbolic link at `path` is refused (ELOOP), never
// followed; anything but a regular file is refused (EISDIR for a directory,
// EINVAL for the rest) and opening a
// FIFO never blocks; an absent file is created exclusively (O_EXCL) with
// `permissions`, so a file or link planted at the same moment is never taken
// for it; an existing file keeps its mode and is emptied only once it is
// known to be a regular file. A descriptor, or -1 with errno set.
int open_instance_file(const std::string& path, FileAccess access, unsigned permissions);

// The same, as a stdio stream ("r", "a+", "w+" or "w" by `access`); null with
// errno set.
std::FILE* open_instance_stream(const std::string& path, FileAccess access, unsigned permissions);

// Moves `from` to `to`, replacing an existing file at `to`; across file
// systems it copies and then deletes the source.
int move_file_replace(const std::string& from, const std::string& to);

// Deletes one file (never a directory).
int delete_file(const std::string& path);

bool is_regular_file(const std::string& path);
// True when `path` itself is a symbolic link (whatever it points to).
bool is_symbolic_link(const std::string& path);

// Names of the entries of a directory (without "." and ".."), in no order.
int list_directory(const std::string& path, std::vector<std::string>& names);

}  // namespace platform
