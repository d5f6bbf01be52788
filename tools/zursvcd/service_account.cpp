/*
 * Looks up a service's user in the system user database with the reentrant calls, growing its
 * buffers when they are too small, and maps Windows-style names for the manager's own account to
 * the empty account. The group list falls back to the primary group when it cannot be read in a
 * few tries.
 */
#include "tools/zursvcd/service_account.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <cstring>

namespace zursvcd {

bool lookup_account(const std::string& name, ServiceAccount* account, std::string* error) {
  std::vector<char> buffer(16384);
  passwd pw{};
  passwd* found = nullptr;
  int rc;
  // The buffer doubles on ERANGE from 16 KiB: 32 KiB, 64 KiB and on to 1 MiB; an ERANGE at 1 MiB
  // ends the loop and the lookup fails with that error.
  while ((rc = ::getpwnam_r(name.c_str(), &pw, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (rc != 0 || !found) {
    *error =
        rc != 0 ? "cannot look up the user " + name + ": " + std::strerror(rc) : "no user " + name + " on this system";
    return false;
  }
  account->name = name;
  account->uid = pw.pw_uid;
  account->gid = pw.pw_gid;
  // A user with no home directory entry gets "/" as HOME.
  account->home = pw.pw_dir ? pw.pw_dir : "/";
  // The database may grow between two calls: a few tries, then the primary
  // group alone rather than a list that is not the user's.
  std::vector<gid_t> groups(32);
  bool listed = false;
  for (int tries = 0; tries < 4 && !listed; ++tries) {
    int count = static_cast<int>(groups.size());
    // getgrouplist returns -1 when the array is too small and sets `count` to the size needed,
    // which the next try uses.
    if (::getgrouplist(name.c_str(), pw.pw_gid, groups.data(), &count) >= 0) {
      groups.resize(static_cast<size_t>(count));
      listed = true;
    } else if (count > static_cast<int>(groups.size()) && count <= 65536) {
      groups.resize(static_cast<size_t>(count));
    } else {
      break;
    }
  }
  account->groups = listed ? groups : std::vector<gid_t>{pw.pw_gid};
  return true;
}

std::string normalize_account(const std::string& text) {
  std::string lower;
  // Only ASCII letters are lowered, and only for the comparison; the returned name keeps its case.
  for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower.empty() || lower == "localsystem" || lower == ".\\localsystem" || lower == "nt authority\\system") {
    return "";
  }
  // The prefix is stripped from the original text, so ".\Alice" becomes "Alice" while
  // "LocalSystem" in any case becomes "".
  if (text.rfind(".\\", 0) == 0) return text.substr(2);
  return text;
}

}  // namespace zursvcd
