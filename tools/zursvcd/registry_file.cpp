#include "tools/zursvcd/registry_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/svcmgr/wire.h"
#include "tools/zursvcd/config_rules.h"

namespace zursvcd {
using namespace platform::svc;
namespace {

constexpr const char* kHeader = "zursvc-registry 1";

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

std::string directory_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool save_registry(const std::string& path, const std::vector<RegistryRecord>& records) {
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
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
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
  const int dir = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

bool load_registry(const std::string& path, std::vector<RegistryRecord>* records, std::string* error) {
  records->clear();
  if (::access(path.c_str(), F_OK) != 0 && errno == ENOENT) return true;
  std::ifstream in(path);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::string line;
  if (!std::getline(in, line)) return true;  // empty file: an interrupted first write
  if (line != kHeader) {
    *error = path + ": unknown header";
    return false;
  }
  int number = 1;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty()) continue;
    Message m;
    RegistryRecord r;
    if (!decode_line(line, &m) || m.verb != "service" || !take_config(m, &r.config) || !take_status(m, &r.status) ||
        check_config(r.config) != 0) {
      *error = path + ": damaged line " + std::to_string(number);
      return false;
    }
    r.marked_for_deletion = m.get("marked") == "1";
    r.process_start = std::strtoull(m.get("pstart").c_str(), nullptr, 10);
    r.token = m.get("token");
    records->push_back(std::move(r));
  }
  return true;
}

}  // namespace zursvcd
