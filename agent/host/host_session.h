#pragma once
// The agent's own messages on a host connection: the presentation (message
// 0007) and the host's answer to it, the session number file "BEX.id" and the
// session key derived from the answer. Pure functions plus small file helpers;
// any thread may call them. The heartbeat record is record_layout::kHeartbeat.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/secure_memory.h"

namespace QOL {
class qolLog;
}

namespace host_session {

constexpr size_t kPresentationBufferSize = 500;  // the presentation never exceeds this
constexpr size_t kSessionNumberSize = 10;
constexpr size_t kAnswerMinSize = 42;  // the answer's flag stands at offset 41
constexpr size_t kAnswerDateOffset = 10;
constexpr size_t kAnswerDateSize = 6;
constexpr size_t kAnswerTypeOffset = 27;
constexpr size_t kAnswerSessionOffset = 31;
constexpr size_t kAnswerFlagOffset = 41;
constexpr const char* kSessionFileName = "BEX.id";

// Local time (platform clock) as "%y%m%d%H%M%S".
std::string presentation_timestamp();

// The ASCII text of message 0007, final "." included (N + 1 bytes, N in its
// first four digits). `agent_code` is the 4-character agent code in ASCII (it
// ends early at a NUL and is right-aligned like "%4s"). A version text too long
// for the 500-byte message is cut so that the message still fits.
std::string build_presentation(const char agent_code[4], const std::string& timestamp, const std::string& verinfo,
                               const std::string& session_number);

// True when the record of `size` bytes at `record` is the host's answer to
// message 0007: whole, at least 42 bytes, EBCDIC "0007" at offsets 27..30.
bool is_presentation_answer(const unsigned char* record, size_t size);

struct PresentationAnswer {
  std::string session_number;  // 10 characters
  std::string date;            // 6 characters
  std::string flag;            // 1 character
  bool encrypt() const { return flag == "S"; }
};

// The answer's fields in ASCII; `record` must satisfy is_presentation_answer.
PresentationAnswer parse_presentation_answer(const unsigned char* record);

// The session key for an answer's date, from the process secrets. False (and
// the key untouched) when no secrets are loaded.
bool derive_session_key(const std::string& date, platform::SecretBytes<32>& key);

// File calls behind the "BEX.id" helpers; tests replace them to reach the
// error paths that a privileged test process cannot provoke.
struct SessionFileOps {
  std::FILE* (*open)(const char* path, const char* mode);
  int (*remove)(const char* path);
};
const SessionFileOps& default_session_file_ops();

// Reads the session number from "BEX.id" in the current directory: up to 10
// bytes, ending early at a NUL. A missing file gives ten '0' and the host
// writer's "apertura" error line; a read error its "lectura" line and also ten
// '0', as does an empty file.
// `nombre` heads the log lines.
std::string read_session_file(const char* nombre, QOL::qolLog* log,
                              const SessionFileOps& ops = default_session_file_ops());

// Writes the 10-character session number into "BEX.id" (created or
// truncated) with the host reader's error lines. Returns 0 when the session
// may go on (also after a failed write), -1 when the file could not even be
// opened again after removing it: the caller ends its session.
int write_session_file(const char* nombre, const std::string& session_number, QOL::qolLog* log,
                       const SessionFileOps& ops = default_session_file_ops());

}  // namespace host_session
