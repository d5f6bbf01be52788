#pragma once
// Checks that what the daemon runs or loads with its own (root's) power
// cannot be changed by other users: its state directory and registry file,
// and the executables of the services it starts. Each check returns an empty
// text when the path is safe, else one sentence for the log and the operator.
// They only read the file system: any thread.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zursvcd {

// The state directory: a real directory (not a symbolic link), owned by
// `owner`, that neither its group nor others may write; every folder above
// it may be changed only by root or `owner` (a sticky folder such as /tmp
// counts as closed, as others cannot replace what they do not own there).
std::string check_state_directory(const std::string& dir, uid_t owner);

// The registry, open as `fd`: a regular file owned by `owner` and closed to
// group and others.
std::string check_registry_file(int fd, const std::string& path, uid_t owner);

// A service's executable (an absolute path): the file and every folder on
// the way to it, symbolic links followed, may be changed only by root or one
// of `trusted`; the file must be a regular file.
std::string check_executable(const std::string& path, const std::vector<uid_t>& trusted);

}  // namespace zursvcd
