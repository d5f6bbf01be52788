/*
 * Implements whole-file reading, atomic replacement and copying on POSIX, returning 0 or an errno
 * value. A Descriptor guard closes each file on scope exit. replace_file_contents resolves links,
 * writes a hidden temporary beside the target and gives it the target's owner, group and mode. It
 * then flushes and closes the temporary, renames it over the target and flushes the directory. A
 * failure at any step before the rename unlinks the temporary and leaves the target untouched.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/file_replace.h"

namespace platform {
namespace {

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the close's own error (a late write error).
  int close_now() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// write may accept fewer bytes than asked, so the loop writes until the view is empty, retrying
// after EINTR and returning any other errno.
int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    bytes.remove_prefix(static_cast<std::size_t>(put));
  }
  return 0;
}

// "/x/y" gives "/x", "/y" gives "/", and a name with no slash gives ".".
std::string directory_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

int read_whole_file(const std::string& path, std::size_t max_size, std::string* bytes) {
  bytes->clear();
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return errno;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // The bound is checked before appending, so it holds exactly: a 5000-byte file passes with
    // max_size 5000 and gives EFBIG with 4999. On EFBIG, bytes keeps the prefix read so far.
    if (bytes->size() + static_cast<std::size_t>(got) > max_size) return EFBIG;
    bytes->append(buffer, static_cast<std::size_t>(got));
  }
}

int replace_file_contents(const std::string& path, std::string_view bytes) {
  char resolved[PATH_MAX];
  // realpath follows links, so the rename below replaces the file a link names and the link itself
  // stays; a missing path fails here with ENOENT and nothing is created.
  if (::realpath(path.c_str(), resolved) == nullptr) return errno;
  const std::string target = resolved;
  struct stat info {};
  if (::stat(target.c_str(), &info) != 0) return errno;
  if (!S_ISREG(info.st_mode)) return EINVAL;

  const std::string name = target.substr(target.rfind('/') + 1);
  // The temporary sits in the target's directory so the rename stays on one file system. The
  // leading dot hides it from plain listings. mkostemp fills in the XXXXXX inside `temporary`
  // itself.
  std::string temporary = directory_of(target) + "/." + name + ".XXXXXX";
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return errno;
  int error = write_all(file.get(), bytes);
  // Owner first, then mode: changing the owner can clear set-user-ID and set-group-ID bits, so
  // setting the mode afterwards restores them.
  if (error == 0 && ::fchown(file.get(), info.st_uid, info.st_gid) != 0) error = errno;
  if (error == 0 && ::fchmod(file.get(), info.st_mode & 07777) != 0) error = errno;
  if (error == 0 && ::fsync(file.get()) != 0) error = errno;
  // The file is closed before the rename, so a late write error reported by close still aborts the
  // replacement.
  if (error == 0) error = file.close_now();
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    return error;
  }
  // The rename itself reaches the disk with the directory.
  Descriptor directory(::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A failed directory flush is not reported, because the rename has already taken effect.
  if (directory.get() >= 0) ::fsync(directory.get());
  return 0;
}

int copy_file(const std::string& from, const std::string& to) {
  Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return errno;
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return errno;
  // The mode given here applies only when `to` is created, and then only after the umask.
  Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777));
  if (target.get() < 0) return errno;
  // An existing target keeps its bits from before; give it the source's.
  if (::fchmod(target.get(), info.st_mode & 07777) != 0) return errno;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(source.get(), buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (const int error = write_all(target.get(), std::string_view(buffer, static_cast<std::size_t>(got)))) {
      return error;
    }
  }
  // The close result is the copy's result, so a late write error still shows.
  return target.close_now();
}

}  // namespace platform
