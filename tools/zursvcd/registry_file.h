#pragma once
// The manager's persistent registry: one text file, a header line and one
// wire-format line per service (configuration, deletion mark, and the process
// the service last ran, so that a restarted manager can find it again).
// Written atomically: temporary file, fsync, rename, fsync of the directory.
// Call from one thread; the file is private to the manager (mode 0600).
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/svcmgr/service_types.h"

namespace zursvcd {

namespace svc = platform::svc;

struct RegistryRecord {
  svc::ServiceConfig config;
  bool marked_for_deletion = false;
  svc::ServiceStatus status;   // last known; process_id 0 when none runs
  uint64_t process_start = 0;  // start time of status.process_id (see child_process.h)
  std::string token;           // connect-back token of that process
};

// Writes all records to `path`; false (errno set, old file untouched) on failure.
bool save_registry(const std::string& path, const std::vector<RegistryRecord>& records);

// Reads `path`. A missing file is an empty registry. False with `error` set
// when the file cannot be read, is damaged, or could have been written by
// someone else (a symbolic link, another owner than the daemon's user, open
// to group or others): the caller must not overwrite it.
bool load_registry(const std::string& path, std::vector<RegistryRecord>* records, std::string* error);

// The whole text of a registry file holding `records`.
std::string registry_text(const std::vector<RegistryRecord>& records);

// The records of a registry file's whole text; false with `error` naming the
// first damaged line.
bool parse_registry(const std::string& text, std::vector<RegistryRecord>* records, std::string* error);

// No registry of kMaxServices services comes near this.
constexpr size_t kMaxRegistryBytes = 256u * 1024 * 1024;

}  // namespace zursvcd
