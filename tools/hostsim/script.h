#pragma once
// The script of what the simulator sends on a connection after answering the
// presentation (--send-after-answer FILE): one action per line.
#include <string>
#include <vector>

namespace hostsim {

struct Action {
  enum Kind { Raw, Record, Heartbeat, Kind3, Kind3Fill, Sleep, Close } kind;
  std::string bytes;                 // Raw: the bytes; Record: the text
  std::vector<std::string> records;  // Kind3: record texts
  int number = 0;                    // Kind3Fill: bytes; Sleep: milliseconds
};

// Reads the script; false with `error` naming the bad line.
bool load_script(const std::string& path, std::vector<Action>& out, std::string& error);

}  // namespace hostsim
