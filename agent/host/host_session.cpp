/*
 * Builds the agent's presentation message, recognises and parses the host's answer to it, and
 * keeps the session number in "BEX.id". build_presentation joins a timestamp from
 * presentation_timestamp with the number read_session_file returns. is_presentation_answer must
 * accept an EBCDIC record before parse_presentation_answer reads its fixed offsets. The answer's
 * session number goes back to disk through write_session_file, and its date feeds
 * derive_session_key. Every file call goes through a SessionFileOps table, so replacement
 * functions can drive the error paths.
 */
#include "agent/host/host_session.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "agent/codec/session_key.h"
#include "libqol-1.0/deployment_secrets.h"
#include "libqol-1.0/log_line.h"
#include "libqol-1.0/text_utils.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace host_session {

namespace {

constexpr unsigned char kTypeField[4] = {0xF0, 0xF0, 0xF0, 0xF7};  // "0007" in EBCDIC

// Converts the `size` bytes at `offset` of an EBCDIC record into an ASCII string of exactly that
// length; the caller keeps offset plus size inside the record.
std::string ascii_field(const unsigned char* record, size_t offset, size_t size) {
  std::string field(size, '\0');
  ebcdic_a_ascii(record + offset, &field[0], static_cast<int>(size));
  return field;
}

// The session number is the agent's own: readable and writable by its
// account only, never reached through a link someone else put there.
constexpr unsigned kSessionFileMode = 0600;

std::FILE* open_file(const char* path, const char* mode) {
  // Any mode not starting with 'r' maps to write_new, so "wb" and every other write mode take one
  // path, and both kinds of access ask for the owner-only mode.
  const platform::FileAccess access = mode[0] == 'r' ? platform::FileAccess::read : platform::FileAccess::write_new;
  return platform::open_instance_stream(path, access, kSessionFileMode);
}
int remove_file(const char* path) { return std::remove(path); }

// Writes all of `text` and closes; true when every byte reached the file.
bool write_and_close(std::FILE* file, const std::string& text) {
  // The file is closed even after a short write, and a failing fclose (buffered bytes not flushed)
  // also counts as a failed write.
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  return written && closed;
}

}  // namespace

std::string presentation_timestamp() {
  const platform::LocalTime t = platform::local_now();
  char text[16];
  // Twelve digits and the NUL fit the 16-byte buffer; the year keeps only its last two digits, so
  // 2024 gives "24".
  std::snprintf(text, sizeof text, "%02d%02d%02d%02d%02d%02d", t.year % 100, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

std::string build_presentation(const char agent_code[4], const std::string& timestamp, const std::string& verinfo,
                               const std::string& session_number) {
  const std::string code(agent_code, strnlen(agent_code, 4));
  // Example: code "1234" and timestamp "241231235958" give the 35-byte head
  // "0000123400241231235958000000007SST;", whose leading "0000" is overwritten with the length
  // below.
  const std::string head = "0000" + std::string(4 - code.size(), ' ') + code + "00" + timestamp + "000000007SST;";
  const std::string tail = ";" + session_number + ";";
  // One byte of the buffer stays for the final "." and, as in a C buffer, one for the NUL.
  const size_t room = kPresentationBufferSize - 2 - head.size() - tail.size();
  // With the 12-byte tail ";0000000042;", room is 500 - 2 - 35 - 12 = 451: version "V" gives a
  // 48-byte message, and a 900-byte version is cut to 451, giving 498.
  std::string message = head + verinfo.substr(0, room) + tail;
  char digits[16];
  // "%4.4d" zero-pads to four digits; the count excludes the "." added afterwards, so the example
  // gets "0048" and ends at 49 bytes.
  std::snprintf(digits, sizeof digits, "%4.4d", static_cast<int>(message.size()));
  message.replace(0, 4, digits, 4);
  message += '.';
  return message;
}

bool is_presentation_answer(const unsigned char* record, size_t size) {
  // The size test runs first, so memcmp never reads past a short record; 42 bytes are enough to
  // reach the flag at offset 41.
  return size >= kAnswerMinSize && std::memcmp(record + kAnswerTypeOffset, kTypeField, sizeof kTypeField) == 0;
}

PresentationAnswer parse_presentation_answer(const unsigned char* record) {
  PresentationAnswer answer;
  // Session number from bytes 31..40, date from 10..15, flag from byte 41, each converted from
  // EBCDIC.
  answer.session_number = ascii_field(record, kAnswerSessionOffset, kSessionNumberSize);
  answer.date = ascii_field(record, kAnswerDateOffset, kAnswerDateSize);
  answer.flag = ascii_field(record, kAnswerFlagOffset, 1);
  return answer;
}

bool derive_session_key(const std::string& date, platform::SecretBytes<32>& key) {
  const Secrets s = secrets_value();
  // Returning here leaves the caller's `key` as it was.
  if (!s.loaded_count) return false;
  char date_text[kAnswerDateSize] = {};
  // The date goes into a fixed six-byte buffer: a shorter date is padded with NULs, a longer one
  // cut to six characters.
  std::memcpy(date_text, date.data(), std::min(date.size(), kAnswerDateSize));
  key = codec::session_key(s.semilla.view(), date_text);
  return true;
}

const SessionFileOps& default_session_file_ops() {
  // A function-local static, built on the first call and shared by every caller afterwards.
  static const SessionFileOps ops{&open_file, &remove_file};
  return ops;
}

std::string read_session_file(const char* nombre, QOL::qolLog* log, const SessionFileOps& ops) {
  // Ten '0' is the default that every failure path below returns.
  std::string number(kSessionNumberSize, '0');
  // Cleared so the logged errno belongs to this open alone.
  errno = 0;
  std::FILE* file = ops.open(kSessionFileName, "rb");
  if (!file) {
    const int error = errno;
    log_line(log, 0, "%s::iniciar()=>ERROR:: apertura BEX.id %d", nombre, error);
    // The tests expect a link at BEX.id to fail this open with ELOOP, which earns the extra line;
    // the result is still the default.
    if (error == ELOOP) log_line(log, 0, "%s::iniciar()=>ERROR:: BEX.id es un enlace simbolico: no se sigue\n", nombre);
    return number;
  }
  char bytes[kSessionNumberSize];
  // At most ten bytes are read: a longer file is cut to ten, a shorter one such as "42" is kept as
  // read.
  const size_t got = std::fread(bytes, 1, sizeof bytes, file);
  const bool failed = std::ferror(file) != 0;
  if (failed) log_line(log, 0, "%s::iniciar()=>ERROR:: lectura BEX.id %d", nombre, errno);
  std::fclose(file);
  // The file holds text without a terminator; a NUL in it ends the number.
  // A file that cannot be read counts as missing.
  const size_t length = strnlen(bytes, got);
  // strnlen stops at `got`, so unfilled bytes are never scanned; an empty file or one starting
  // with a NUL keeps the default.
  if (!failed && length > 0) number.assign(bytes, length);
  return number;
}

int write_session_file(const char* nombre, const std::string& session_number, QOL::qolLog* log,
                       const SessionFileOps& ops) {
  const char* archivo = kSessionFileName;
  errno = 0;
  if (std::FILE* file = ops.open(archivo, "wb")) {
    // A failed write is only logged; 0 still lets the session go on.
    if (!write_and_close(file, session_number)) {
      log_line(log, 0, "%s::svc()=>ERROR: %d al grabar %s\n", nombre, errno, archivo);
    }
    return 0;
  }
  const int error = errno;
  log_line(log, 0, "%s::svc()=>ERROR: %d Abriendo el archivo %s\n", nombre, error, archivo);
  log_line(log, 0, "%s::svc()=>ERROR: %d Actualizando nro. de sesion en %s\n", nombre, error, archivo);
  if (error == ELOOP) log_line(log, 0, "%s::svc()=>ERROR: %s es un enlace simbolico: no se sigue\n", nombre, archivo);
  // Only a refused open (EACCES) leads to removing and recreating the file; any other error, such
  // as a directory or link at BEX.id, returns 0 and leaves it in place.
  if (error != EACCES) return 0;

  log_line(log, 0, "%s::svc()=>ERROR: %d antes close %s\n", nombre, error, archivo);
  log_line(log, 0, "%s::svc()=>ERROR: %d antes remove %s\n", nombre, error, archivo);
  // The result of remove is ignored; the second open alone decides the outcome.
  ops.remove(archivo);
  log_line(log, 0, "%s::svc()=>ERROR: %d despues remove %s\n", nombre, error, archivo);
  // Cleared again so the reopen's own errno is the one logged.
  errno = 0;
  std::FILE* file = ops.open(archivo, "wb");
  if (!file) {
    log_line(log, 0, "%s::svc()=>ERROR: %d falla reopen %s\n", nombre, errno, archivo);
    // The only -1 path: the caller ends its session.
    return -1;
  }
  if (!write_and_close(file, session_number)) {
    log_line(log, 0, "%s::svc()=>ERROR: %d Actualizando nro. de sesion en nuevo %s\n", nombre, errno, archivo);
  } else {
    log_line(log, 0, "%s::svc()=>: Actualizado nro. de sesion en nuevo %s\n", nombre, archivo);
  }
  return 0;
}

}  // namespace host_session
