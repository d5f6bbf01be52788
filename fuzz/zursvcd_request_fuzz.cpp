// Feeds arbitrary bytes to the service manager daemon as request lines: each
// line is decoded as the daemon decodes it and read with the daemon's own
// request readers (CREATE, CONFIG, FAILURE, CONTROL, LIST) and log escaping.
// Findings: a crash or sanitizer report, a line that does not decode back to
// the same message once encoded, a service accepted that the registry would
// not load back, or a log text that could break a line.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/svcmgr/wire.h"
#include "tools/zursvcd/config_rules.h"
#include "tools/zursvcd/daemon_log.h"
#include "tools/zursvcd/like_pattern.h"
#include "tools/zursvcd/registry_file.h"
#include "tools/zursvcd/request_parsing.h"

namespace {

using platform::svc::Message;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

std::string config_line(const platform::svc::ServiceConfig& config) {
  Message m;
  m.verb = "service";
  platform::svc::put_config(config, &m);
  return platform::svc::encode_line(m);
}

// An accepted service travels to the registry and back unchanged.
void check_registry_round_trip(const platform::svc::ServiceConfig& config) {
  zursvcd::RegistryRecord record;
  record.config = config;
  std::vector<zursvcd::RegistryRecord> loaded;
  std::string error;
  check(zursvcd::parse_registry(zursvcd::registry_text({record}), &loaded, &error));
  check(loaded.size() == 1 && config_line(loaded[0].config) == config_line(config));
}

void read_request(const std::string& line) {
  const std::string logged = zursvcd::escape_log_text(line);
  for (unsigned char c : logged) check(c >= 0x20 && c != 0x7f);

  Message m;
  if (!platform::svc::decode_line(line, &m)) return;
  // What the daemon writes (answers, registry lines) reads back the same.
  const std::string encoded = platform::svc::encode_line(m);
  if (encoded.size() <= platform::svc::kMaxLineBytes) {
    Message again;
    check(platform::svc::decode_line(encoded.substr(0, encoded.size() - 1), &again));
    check(again.verb == m.verb && again.fields == m.fields);
  }

  platform::svc::ServiceConfig config;
  if (m.verb == "CREATE" && zursvcd::read_new_service(m, &config) == 0) {
    check(zursvcd::check_config(config) == 0);
    check_registry_round_trip(config);
  }
  if (m.verb == "CONFIG") {
    platform::svc::ServiceConfig current;
    current.name = "srvcZURBEX_1";
    current.display_name = "srvcZURBEX_1";
    current.binary_path = "\"/opt/zurbex/bin/Enlace\"";
    platform::svc::ServiceConfig next;
    if (zursvcd::read_config_change(m, current, &next) == 0) {
      check(next.name == current.name);
      check_registry_round_trip(next);
    }
  }
  platform::svc::FailureActions actions;
  if (m.verb == "FAILURE" && zursvcd::read_failure_actions(m, &actions) == 0) {
    std::vector<platform::svc::FailureAction> back;
    check(platform::svc::parse_actions(platform::svc::format_actions(actions.actions), &back));
    check(back == actions.actions);
  }
  uint32_t code = 0;
  if (m.verb == "CONTROL" && zursvcd::read_control_code(m, &code) == 0) {
    check((code >= 1 && code <= 5) || (code >= 128 && code <= 255));
  }
  if (m.verb == "LIST") {
    const std::string pattern = zursvcd::read_list_pattern(m);
    zursvcd::like_match(pattern, "srvcZURBEX_1");
    zursvcd::like_match(pattern, std::string(256, 'a'));
    check(zursvcd::like_match("%", pattern));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    read_request(text.substr(start, end - start));
    start = end + 1;
  }
  return 0;
}
