#pragma once
// The user a service runs as, looked up in the system's user database. The
// lookup reads files (NSS): do it before fork, never in the child.
// Call from the daemon's thread.
#include <sys/types.h>

#include <string>
#include <vector>

namespace zursvcd {

struct ServiceAccount {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;  // supplementary groups, the primary one included
  std::string home;
};

// Fills `account` for the user `name`; false with `error` set ("no user
// NAME on this system") when there is none.
bool lookup_account(const std::string& name, ServiceAccount* account, std::string* error);

// "LocalSystem" (any case) and "" name the manager's own user and become "";
// ".\NAME" (a local account in Windows' form) becomes "NAME".
std::string normalize_account(const std::string& text);

}  // namespace zursvcd
