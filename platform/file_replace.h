#pragma once
// Whole-file reading, copying and replacing for the programs that edit the
// instance files (the settings editor rewrites "ZURBEX.cfg" and keeps dated
// copies of it). Each returns 0 or the system's error number. Any thread may
// call them; two writers of one file must agree among themselves.
#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Reads the whole file; a file larger than `max_size` gives EFBIG.
int read_whole_file(const std::string& path, std::size_t max_size, std::string* bytes);

// Replaces the contents of `path` in one step: the bytes go to a new file
// beside it, which takes the old file's mode, owner and group, is flushed to
// the disk and renamed over the old one. A reader, or a crash at any moment,
// finds either the old contents or the new ones. A symbolic link is followed
// and the file it names is replaced. `path` must exist.
int replace_file_contents(const std::string& path, std::string_view bytes);

// Copies `from` to `to` with `from`'s permission bits, replacing `to`.
int copy_file(const std::string& from, const std::string& to);

}  // namespace platform
