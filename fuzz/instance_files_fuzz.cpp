// Reads the instance files an agent finds on disk, with arbitrary contents.
// The first byte picks the file, the rest is its contents.
//  - "BEX.id": the session number read must be the file's first ten bytes up
//    to a NUL, or ten '0' for an empty file; written back and read again, a
//    number must come out as it went in.
//  - "ZURBEX.key": the secrets read from the file (mode 0600) must be exactly
//    what the settings reader makes of the same text: loaded when, and only
//    when, section ZURBEX holds a SEMILLA of 9 characters and an IV of 32
//    hexadecimal digits, with the same values; a refusal's reason never shows
//    the SEMILLA.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "agent/config/Configuracion.h"
#include "agent/config/secrets_file.h"
#include "agent/host/host_session.h"

namespace {

void check(bool condition) {
  if (!condition) __builtin_trap();
}

// A private working directory for the whole run, removed when the run ends.
// A plain array, so that it outlives every destructor run at exit.
char work_dir[] = "/tmp/zur_instance_fuzz_XXXXXX";

std::string work_path(const char* name) { return std::string(work_dir) + "/" + name; }

void remove_work_directory() {
  ::unlink(work_path(host_session::kSessionFileName).c_str());
  ::unlink(work_path("ZURBEX.key").c_str());
  ::rmdir(work_dir);
}

const char* work_directory() {
  static const bool made = [] {
    check(::mkdtemp(work_dir) != nullptr);
    std::atexit(remove_work_directory);
    return true;
  }();
  (void)made;
  return work_dir;
}

// The session number file is read from the current directory: the working
// directory while this lives, the previous one again after (libFuzzer reads
// its corpus by relative paths).
class InWorkDirectory {
 public:
  InWorkDirectory() : back_(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    check(back_ >= 0 && ::chdir(work_directory()) == 0);
  }
  ~InWorkDirectory() {
    check(::fchdir(back_) == 0);
    ::close(back_);
  }
  InWorkDirectory(const InWorkDirectory&) = delete;
  InWorkDirectory& operator=(const InWorkDirectory&) = delete;

 private:
  int back_;
};

void write_file(const std::string& path, const uint8_t* bytes, size_t size) {
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  check(fd >= 0);
  check(size == 0 || ::write(fd, bytes, size) == static_cast<ssize_t>(size));
  ::close(fd);
}

void session_file(const uint8_t* bytes, size_t size) {
  const InWorkDirectory here;
  write_file(work_path(host_session::kSessionFileName), bytes, size);
  const std::string number = host_session::read_session_file("fuzz", nullptr);
  const size_t length = strnlen(reinterpret_cast<const char*>(bytes), std::min<size_t>(size, 10));
  const std::string expected =
      length == 0 ? std::string(10, '0') : std::string(reinterpret_cast<const char*>(bytes), length);
  check(number == expected);
  // The host reader writes whatever the answer carried; the next start reads it.
  check(host_session::write_session_file("fuzz", number, nullptr) == 0);
  check(host_session::read_session_file("fuzz", nullptr) == number);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A refusal names the problem in words of its own, never a value read.
bool is_fixed_reason(const std::string& reason) {
  static const char* const kWhole[] = {"falta SEMILLA en [ZURBEX]", "SEMILLA debe tener 9 caracteres",
                                       "falta IV en [ZURBEX]", "IV debe tener 32 digitos hexadecimales"};
  static const char* const kLine[] = {"byte nulo en la linea",      "seccion sin ']'",
                                      "nombre de seccion invalido", "linea sin '='",
                                      "nombre de clave invalido",   "clave antes de la primera seccion"};
  const std::string prefix = "ZURBEX.key: ";
  if (reason.rfind(prefix, 0) != 0) return false;
  const std::string rest = reason.substr(prefix.size());
  for (const char* whole : kWhole) {
    if (rest == whole) return true;
  }
  if (rest.rfind("linea ", 0) != 0) return false;
  size_t at = 6;
  while (at < rest.size() && rest[at] >= '0' && rest[at] <= '9') ++at;
  if (at == 6 || rest.compare(at, 2, ": ") != 0) return false;
  for (const char* problem : kLine) {
    if (rest.compare(at + 2, std::string::npos, problem) == 0) return true;
  }
  return false;
}

void key_file(const uint8_t* bytes, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  Secrets parsed;
  std::string reason;
  const int rc = parse_secrets_text(text, parsed, &reason);

  // The settings reader's view of the same text.
  Configuracion cfg;
  const bool readable = cfg.load_text(text) == 0;
  const std::string semilla = readable ? cfg.get("ZURBEX", "SEMILLA", true) : "";
  const std::string iv = readable ? cfg.get("ZURBEX", "IV", true) : "";
  bool iv_valid = iv.size() == 32;
  for (size_t i = 0; iv_valid && i < iv.size(); ++i) iv_valid = hex_value(iv[i]) >= 0;
  const bool expected = readable && semilla.size() == 9 && iv_valid;

  check((rc == 0) == expected);
  check(parsed.loaded_count == expected);
  if (expected) {
    check(parsed.semilla == semilla);
    for (size_t i = 0; i < 16; ++i) {
      check(parsed.iv[i] == hex_value(iv[2 * i]) * 16 + hex_value(iv[2 * i + 1]));
    }
  } else {
    check(parsed.semilla.empty());
    check(is_fixed_reason(reason));
  }

  // The same text from the file, private as it must be, reads the same.
  write_file(work_path("ZURBEX.key"), bytes, size);
  Secrets from_file;
  const int file_rc = read_secrets_file(work_directory(), from_file, nullptr);
  if (size <= 16384) {
    check(file_rc == rc);
    check(!expected || from_file.semilla == parsed.semilla);
  } else {
    check(file_rc == -1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  if (size == 0 || size > 20000) return 0;
  work_directory();
  if ((input[0] & 1) == 0) {
    session_file(input + 1, size - 1);
  } else {
    key_file(input + 1, size - 1);
  }
  return 0;
}
