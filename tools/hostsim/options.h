#pragma once
// Command line of the central-host simulator: what to listen on and how to
// behave towards each agent connection. Parsed once by main; read-only after.
#include <string>
#include <vector>

namespace hostsim {

struct Endpoint {
  std::string host;
  int port = 0;
};

struct Options {
  std::vector<Endpoint> listen;        // --listen HOST:PORT (repeatable)
  std::string session = "0000000001";  // --session: number in the answer, 10 digits
  std::string date;                    // --date YYMMDD (default: today)
  std::string encrypt = "N";           // --encrypt S|N
  std::string key_file;                // --key FILE (ZURBEX.key syntax)
  bool answer = true;                  // --no-answer
  int answer_size = 60;                // --answer-size N (at least 32)
  std::string script_file;             // --send-after-answer FILE
  int heartbeat_every = 0;             // --heartbeat-every SECONDS
  int kind3_every = 0;                 // --kind3-every SECONDS
  int kind3_records = 3;               // --kind3-records N
  bool echo = false;                   // --echo
  int close_after = 0;                 // --close-after N records
  int pause_listen = 0;                // --pause-listen SECONDS
  std::string record_file;             // --record FILE
  bool record_raw = false;             // --record-format raw
  int exit_after = 0;                  // --exit-after N connections
  bool quiet = false;                  // --quiet: no line per record, block, heartbeat or send
};

// Parses argv; false with `error` set on a bad option. `help` is set for --help.
bool parse_options(int argc, char** argv, Options& out, bool& help, std::string& error);
const char* usage_text();

}  // namespace hostsim
