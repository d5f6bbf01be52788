#pragma once
// fixpeer's command line and the QuickFIX session settings made from it.
// The member application is "MEMBER", the central host "CENTRAL"; FIX 4.4.
#include <quickfix/SessionID.h>
#include <quickfix/SessionSettings.h>

#include <string>

namespace fixpeer {

struct Options {
  bool host = false;                  // "host": acceptor; "client": initiator
  std::string address = "127.0.0.1";  // where the client connects
  int port = 0;
  std::string log_dir;    // QuickFIX's message and event logs
  int heartbeat = 1;      // HeartBtInt the client asks for, seconds
  bool drop = false;      // client: have the host drop the session once
  int step_seconds = 20;  // client: bound of every scenario step
};

// Parses argv; on a bad command line returns false with a message in `error`.
bool parse_options(int argc, char** argv, Options* options, std::string* error);
const char* usage();

FIX::SessionSettings make_settings(const Options& options);
FIX::SessionID session_id(const Options& options);

}  // namespace fixpeer
