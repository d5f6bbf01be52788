// Feeds arbitrary bytes to the sc tool's command-line reading: the bytes are
// split at NUL into argument words, read as a command, then its options as
// create/config and failure read them. Findings: a crash or sanitizer report,
// or an accepted command that breaks what the tool relies on (a service name
// for every command but a listing, the options each command needs).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/sc/sc_args.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < text.size() && words.size() < 64) {
    const size_t end = std::min(text.find('\0', start), text.size());
    words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  sc_tool::Command cmd;
  if (!sc_tool::parse_command(words, &cmd)) return 0;
  if (cmd.service.empty() && cmd.verb != "query" && cmd.verb != "queryex") __builtin_trap();
  if (cmd.verb == "create" || cmd.verb == "config") {
    if (cmd.verb == "create" && cmd.options.count("binpath=") == 0) __builtin_trap();
    platform::svc::ConfigChange change;
    sc_tool::read_config_options(cmd, &change);
  }
  if (cmd.verb == "failure") {
    if (cmd.options.count("reset=") == 0 || cmd.options.count("actions=") == 0) __builtin_trap();
    platform::svc::FailureActions actions;
    sc_tool::read_failure_options(cmd, &actions);
  }
  return 0;
}
