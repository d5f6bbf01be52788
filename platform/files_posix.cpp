/*
 * Implements the platform file operations on POSIX, each returning 0 or -1 with errno set. A
 * Descriptor guard closes on scope exit while keeping errno, so an error path still reports the
 * failure that caused it. open_instance_file opens without following links and creates the file
 * exclusively when it is absent. accept_opened then checks the type, clears O_NONBLOCK and empties
 * the file when asked. move_file_replace renames, falling back to copy_then_delete across file
 * systems.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

namespace platform {
namespace {

// Closes a descriptor on scope exit without disturbing errno.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      // close may change errno, so errno is saved and restored so the error that caused the return
      // survives the cleanup.
      int saved = errno;
      ::close(fd_);
      errno = saved;
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor to the caller without closing it.
  void release() { fd_ = -1; }
  int release_and_close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

// Copies until read returns 0, writing each chunk fully across partial writes and retrying after
// EINTR; other errors give -1 with errno set.
int copy_contents(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = ::read(from, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    ssize_t done = 0;
    while (done < got) {
      ssize_t put = ::write(to, buffer + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      done += put;
    }
  }
}

int copy_then_delete(const std::string& from, const std::string& to) {
  Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) return -1;
  struct stat info {};
  if (::fstat(source.get(), &info) != 0) return -1;
  // A new target gets the source's bits minus the umask; an existing target keeps its own mode.
  Descriptor target(::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, info.st_mode & 07777));
  if (target.get() < 0) return -1;
  // A failed copy or close removes the partial target and keeps the source; errno is saved across
  // the unlink.
  if (copy_contents(source.get(), target.get()) != 0 || target.release_and_close() != 0) {
    int saved = errno;
    ::unlink(to.c_str());
    errno = saved;
    return -1;
  }
  // The source is deleted only after the target is fully written and closed; the unlink result is
  // the move's result.
  return ::unlink(from.c_str());
}

int access_flags(FileAccess access) {
  switch (access) {
    case FileAccess::read:
      return O_RDONLY;
    case FileAccess::append:
      return O_RDWR | O_APPEND;
    case FileAccess::rewrite:
      return O_RDWR;
    case FileAccess::write_new:
      return O_WRONLY;
  }
  // Reached only for a value outside the listed ones, which then opens read-only.
  return O_RDONLY;
}

// Takes a freshly opened descriptor into use: a regular file only, back in
// blocking mode, emptied when the access asks for it.
int accept_opened(int fd, FileAccess access) {
  Descriptor file(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) return -1;
  // The type comes from fstat on the open descriptor, so it is the file actually opened, whatever
  // the path names by now.
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK was wanted only for the open, so it is cleared and later reads and writes block
  // normally.
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) return -1;
  const bool empty = access == FileAccess::rewrite || access == FileAccess::write_new;
  // Truncation comes only after the type check, so a FIFO or device is never truncated; a file
  // that is already empty is skipped.
  if (empty && info.st_size != 0 && ::ftruncate(fd, 0) != 0) return -1;
  file.release();
  return fd;
}

}  // namespace

int read_small_file(const std::string& path, void* buffer, std::size_t capacity, std::size_t* size,
                    unsigned* permissions) {
  *size = 0;
  // O_NONBLOCK keeps the open of a FIFO from blocking; anything but a regular file is refused just
  // below.
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.get() < 0) return -1;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return -1;
  if (!S_ISREG(info.st_mode)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  *permissions = info.st_mode & 07777;
  char* bytes = static_cast<char*>(buffer);
  for (;;) {
    // One byte more than the room left tells a file that is too large.
    char extra = 0;
    // Once the buffer is full, one more byte is read into `extra`. Any byte there means the file
    // is larger, giving EFBIG, while end-of-file means it fitted. For example, a 4-byte file with
    // capacity 4 reads 4 bytes, then 0 into extra, and succeeds with size 4.
    char* into = *size < capacity ? bytes + *size : &extra;
    const std::size_t want = *size < capacity ? capacity - *size : 1;
    const ssize_t got = ::read(file.get(), into, want);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (into == &extra) {
      errno = EFBIG;
      return -1;
    }
    *size += static_cast<std::size_t>(got);
  }
}

int open_instance_file(const std::string& path, FileAccess access, unsigned permissions) {
  // O_NONBLOCK only for the open itself: a FIFO must not hold the caller
  // until someone opens its other end.
  const int flags = access_flags(access) | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;
  // Two rounds: a file created or removed by someone else between our two
  // opens sends us round once more.
  for (int round = 0; round < 2; ++round) {
    // O_NOFOLLOW makes a symbolic link at the path fail with ELOOP instead of being followed.
    const int existing = ::open(path.c_str(), flags);
    if (existing >= 0) return accept_opened(existing, access);
    // Read access never creates, so a missing file ends here with ENOENT.
    if (errno != ENOENT || access == FileAccess::read) return -1;
    // With O_CREAT and O_EXCL, anything already at the path, a link included, makes the open fail
    // with EEXIST, and the loop tries the plain open again.
    const int created = ::open(path.c_str(), flags | O_CREAT | O_EXCL, static_cast<mode_t>(permissions));
    if (created >= 0) return accept_opened(created, access);
    if (errno != EEXIST) return -1;
  }
  // After two lost races errno holds EEXIST from the last exclusive open.
  return -1;
}

std::FILE* open_instance_stream(const std::string& path, FileAccess access, unsigned permissions) {
  // The order matches the FileAccess enumerators (read, append, rewrite, write_new), and each mode
  // fits the flags access_flags gives.
  static const char* const kModes[] = {"r", "a+", "w+", "w"};
  const int fd = open_instance_file(path, access, permissions);
  if (fd < 0) return nullptr;
  std::FILE* stream = ::fdopen(fd, kModes[static_cast<int>(access)]);
  if (stream == nullptr) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
  }
  return stream;
}

int make_directory(const std::string& path, unsigned permissions) {
  if (::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0) return 0;
  // EEXIST for a directory counts as success. For anything else errno is set to EEXIST again,
  // because stat may have changed it.
  if (errno == EEXIST) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return 0;
    errno = EEXIST;
  }
  return -1;
}

int move_file_replace(const std::string& from, const std::string& to) {
  // rename replaces `to` in one step on the same file system; EXDEV alone selects the copy.
  if (::rename(from.c_str(), to.c_str()) == 0) return 0;
  if (errno != EXDEV) return -1;
  return copy_then_delete(from, to);
}

int delete_file(const std::string& path) { return ::unlink(path.c_str()); }

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_symbolic_link(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

int list_directory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return -1;
  while (struct dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    // readdir also returns "." and "..", which are dropped here.
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  return 0;
}

}  // namespace platform
