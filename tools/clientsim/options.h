#pragma once
// Command line of the client simulator: where the agent listens, what to send
// and what to wait for. Parsed once by main; read-only afterwards.
#include <string>

namespace clientsim {

struct Options {
  std::string host = "127.0.0.1";  // --connect HOST:PORT
  int port = 5800;
  std::string agent = "0001";  // --agent CODE: bytes 4..7 of the first record
  std::string file;            // --file FILE: one record per line
  int count = 0;               // --count N generated records
  int size = 100;              // --size S bytes per generated record
  double rate = 0;             // --rate R records per second (0: at once)
  bool use_stdin = false;      // --stdin
  int roundtrip = 0;           // --roundtrip N
  int expect = -1;             // --expect N records back
  int wait_seconds = 10;       // --wait SECONDS
  int linger_ms = 0;           // --linger MS
  bool quiet = false;          // --quiet
};

// Parses argv; false with `error` set on a bad option. `help` is set for --help.
bool parse_options(int argc, char** argv, Options& out, bool& help, std::string& error);
const char* usage_text();

}  // namespace clientsim
