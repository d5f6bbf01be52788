/*
 * Reads and writes the daemon's registry: a header line, then one encoded "service" line per
 * record, with its configuration, status, deletion mark, process start and token. save_registry
 * writes a temporary file, syncs it, renames it over the registry and syncs the folder, so readers
 * find either the old file or the new one. load_registry opens the file without following links,
 * has check_registry_file vet it, reads it within a size bound and passes the text to
 * parse_registry, which accepts every line or none.
 */
#include "tools/zursvcd/registry_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/svcmgr/wire.h"
#include "tools/zursvcd/config_rules.h"
#include "tools/zursvcd/trusted_paths.h"

namespace zursvcd {
using namespace platform::svc;
namespace {

constexpr const char* kHeader = "zursvc-registry 1";

// Loops over partial writes. A write that takes zero bytes counts as a failure, which keeps the
// loop from spinning.
bool write_all(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Accepts digits only, so a sign or blank that strtoull would allow is refused. At most 20 digits
// pass, and a 20-digit value above the uint64 maximum fails through ERANGE.
bool read_u64(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
  if (errno != 0) return false;
  *value = v;
  return true;
}

// "/a/b/registry" gives "/a/b", "/registry" gives "/", and "registry" gives ".".
std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// With no records, the text is just the header line.
std::string registry_text(const std::vector<RegistryRecord>& records) {
  std::string text = std::string(kHeader) + "\n";
  for (const auto& r : records) {
    Message m;
    m.verb = "service";
    put_config(r.config, &m);
    put_status(r.status, &m);
    m.set("marked", r.marked_for_deletion ? "1" : "0");
    m.set("pstart", std::to_string(r.process_start));
    m.set("token", r.token);
    text += encode_line(m);
  }
  return text;
}

bool save_registry(const std::string& path, const std::vector<RegistryRecord>& records) {
  const std::string text = registry_text(records);
  // A temporary file left by an interrupted write is ours to replace; a new
  // one is created afresh, never through an existing entry.
  const std::string temp = path + ".tmp";
  ::unlink(temp.c_str());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // errno is saved across close and unlink, so the caller's log reports the write or fsync
  // failure.
  if (!write_all(fd, text) || ::fsync(fd) != 0) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  if (::close(fd) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temp.c_str());
    errno = saved;
    return false;
  }
  // Syncing the folder makes the rename itself durable. If the folder cannot be opened, the save
  // still counts as done.
  const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool parse_registry(const std::string& text, std::vector<RegistryRecord>* records, std::string* error) {
  records->clear();
  size_t pos = 0;
  int number = 0;
  auto next_line = [&](std::string* line) {
    if (pos >= text.size()) return false;
    const size_t end = std::min(text.find('\n', pos), text.size());
    *line = text.substr(pos, end - pos);
    pos = end + 1;
    ++number;
    return true;
  };
  std::string line;
  // Empty text yields no records and success.
  if (!next_line(&line)) return true;  // empty file: an interrupted first write
  if (line != kHeader) {
    *error = "unknown header";
    return false;
  }
  while (next_line(&line)) {
    if (line.empty()) continue;
    Message m;
    RegistryRecord r;
    uint64_t process_start = 0;
    // Any bad line clears the records already taken, so a damaged registry never loads in part. A
    // missing pstart gives 0.
    if (!decode_line(line, &m) || m.verb != "service" || !take_config(m, &r.config) || !take_status(m, &r.status) ||
        check_config(r.config) != 0 || (m.has("pstart") && !read_u64(m.get("pstart"), &process_start))) {
      records->clear();
      *error = "damaged line " + std::to_string(number);
      return false;
    }
    // Only the exact value "1" marks a service for deletion.
    r.marked_for_deletion = m.get("marked") == "1";
    r.process_start = process_start;
    r.token = m.get("token");
    records->push_back(std::move(r));
  }
  return true;
}

bool load_registry(const std::string& path, std::vector<RegistryRecord>* records, std::string* error) {
  records->clear();
  // Not through a symbolic link, and not a file someone else could have
  // written: what it holds is run with the daemon's power.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  // A missing registry means there are no services yet, which counts as success.
  if (fd < 0 && errno == ENOENT) return true;
  if (fd < 0) {
    *error = errno == ELOOP ? path + " is a symbolic link" : "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::string why = check_registry_file(fd, path, ::geteuid());
  std::string text;
  if (why.empty()) {
    char buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) != 0) {
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        break;
      }
      text.append(buf, static_cast<size_t>(n));
      // The size is checked after each append, so reading stops at most one buffer past the limit.
      if (text.size() > kMaxRegistryBytes) {
        why = path + " is larger than any registry this daemon writes";
        break;
      }
    }
  }
  ::close(fd);
  if (!why.empty()) {
    *error = why;
    return false;
  }
  if (!parse_registry(text, records, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

}  // namespace zursvcd
