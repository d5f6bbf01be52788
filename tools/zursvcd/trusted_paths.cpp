#include "tools/zursvcd/trusted_paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zursvcd {
namespace {

// Symbolic links followed on one path at most, as the kernel does.
constexpr int kMaxLinks = 40;

std::string mode_text(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof(text), "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

bool trusted_user(uid_t uid, const std::vector<uid_t>& trusted) {
  return uid == 0 || std::find(trusted.begin(), trusted.end(), uid) != trusted.end();
}

// Whether users other than its owner may add and remove entries of the
// folder `st`, and may also replace entries they do not own (not sticky).
bool open_folder(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }
bool sticky(const struct stat& st) { return (st.st_mode & S_ISVTX) != 0; }

std::string writers_text(const struct stat& st) {
  const char* who = (st.st_mode & S_IWOTH) ? "others" : "its group";
  return std::string("writable by ") + who + " (mode " + mode_text(st.st_mode) + ")";
}

std::string join(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

// Splits `path` into its names, pushed so that the first name is on top.
void push_names(const std::string& path, std::vector<std::string>* stack) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t slash = std::min(path.find('/', start), path.size());
    if (slash > start) names.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  stack->insert(stack->end(), names.rbegin(), names.rend());
}

// Walks `path` from the root, following symbolic links, and checks that no
// user outside `trusted` can change any folder on the way or the entries
// the walk goes through. On success `last` holds the final entry (not
// followed when it is a link and `follow_last` is false) and `resolved` its
// path without links. Empty text on success.
std::string walk(const std::string& path, const std::vector<uid_t>& trusted, bool follow_last, struct stat* last,
                 std::string* resolved) {
  if (path.empty() || path.front() != '/') return path + " is not an absolute path";
  std::string folder = "/";
  struct stat folder_st {};
  if (::lstat("/", &folder_st) != 0) return std::string("cannot examine /: ") + std::strerror(errno);
  if (!trusted_user(folder_st.st_uid, trusted) || (open_folder(folder_st) && !sticky(folder_st))) {
    return "/ is " + writers_text(folder_st);
  }
  std::vector<std::string> names;
  push_names(path, &names);
  int links = 0;
  *last = folder_st;
  *resolved = "/";
  while (!names.empty()) {
    const std::string name = names.back();
    names.pop_back();
    if (name == ".") continue;
    if (name == "..") {
      folder = parent_of(folder);
      if (::lstat(folder.c_str(), &folder_st) != 0) return "cannot examine " + folder + ": " + std::strerror(errno);
      *last = folder_st;
      *resolved = folder;
      continue;
    }
    const std::string entry = join(folder, name);
    struct stat st {};
    if (::lstat(entry.c_str(), &st) != 0) return "cannot examine " + entry + ": " + std::strerror(errno);
    // In a folder others may write, only the sticky bit keeps them from
    // replacing this entry, and only when someone trusted owns it.
    if (open_folder(folder_st) && !trusted_user(st.st_uid, trusted)) {
      return entry + " belongs to uid " + std::to_string(st.st_uid) + " in " + folder + ", which others may write";
    }
    if (S_ISLNK(st.st_mode) && (follow_last || !names.empty())) {
      if (++links > kMaxLinks) return "too many symbolic links on the way to " + path;
      char target[4096];
      const ssize_t n = ::readlink(entry.c_str(), target, sizeof(target) - 1);
      if (n <= 0) return "cannot read the symbolic link " + entry + ": " + std::strerror(errno);
      const std::string text(target, static_cast<size_t>(n));
      push_names(text, &names);
      if (text.front() == '/') {
        folder = "/";
        if (::lstat("/", &folder_st) != 0) return std::string("cannot examine /: ") + std::strerror(errno);
      }
      continue;
    }
    *last = st;
    *resolved = entry;
    if (!names.empty()) {
      if (!S_ISDIR(st.st_mode)) return entry + " is not a folder";
      if (!trusted_user(st.st_uid, trusted)) {
        return entry + " belongs to uid " + std::to_string(st.st_uid) + ", who may change what it holds";
      }
      if (open_folder(st) && !sticky(st)) return entry + " is " + writers_text(st);
      folder = entry;
      folder_st = st;
    }
  }
  return {};
}

}  // namespace

std::string check_state_directory(const std::string& dir, uid_t owner) {
  struct stat st {};
  std::string resolved;
  const std::string why = walk(dir, {owner}, /*follow_last=*/false, &st, &resolved);
  if (!why.empty()) return why;
  if (S_ISLNK(st.st_mode)) return dir + " is a symbolic link, not a directory of its own";
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != owner) {
    return dir + " belongs to uid " + std::to_string(st.st_uid) + ", not to uid " + std::to_string(owner) +
           " that runs zursvcd";
  }
  if (open_folder(st)) return dir + " is " + writers_text(st);
  return {};
}

std::string check_registry_file(int fd, const std::string& path, uid_t owner) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "cannot examine " + path + ": " + std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (st.st_uid != owner) {
    return path + " belongs to uid " + std::to_string(st.st_uid) + ", not to uid " + std::to_string(owner) +
           " that runs zursvcd";
  }
  if ((st.st_mode & 077) != 0) return path + " is open to group or others (mode " + mode_text(st.st_mode) + ")";
  return {};
}

std::string check_executable(const std::string& path, const std::vector<uid_t>& trusted) {
  struct stat st {};
  std::string resolved;
  const std::string why = walk(path, trusted, /*follow_last=*/true, &st, &resolved);
  if (!why.empty()) return why;
  if (!S_ISREG(st.st_mode)) return resolved + " is not a regular file";
  if (!trusted_user(st.st_uid, trusted)) {
    return resolved + " belongs to uid " + std::to_string(st.st_uid) + ", who may change it";
  }
  if (open_folder(st)) return resolved + " is " + writers_text(st);
  return {};
}

}  // namespace zursvcd
