/*
 * Turns fixpeer's command line into Options and Options into QuickFIX SessionSettings.
 * parse_options fills an Options, keeping its defaults for anything not given. make_settings
 * writes a settings text from it and has QuickFIX parse that text. It takes the comp IDs from
 * session_id, so the session section always matches the role.
 */
#include "tools/fixpeer/settings.h"

#include <cstdlib>
#include <sstream>

namespace fixpeer {

namespace {

// Accepts only a whole base-10 number from 1 to 65535: "80x" fails on the trailing character, and
// "0" and "70000" fail on the range; strtol skips leading whitespace, so " 80" passes.
bool to_port(const std::string& text, int* port) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1 || value > 65535) return false;
  *port = static_cast<int>(value);
  return true;
}

// Same checks as to_port, with the range 1 to 3600, so "0" and "3601" fail.
bool to_seconds(const std::string& text, int* seconds) {
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || value < 1 || value > 3600) return false;
  *seconds = static_cast<int>(value);
  return true;
}

}  // namespace

const char* usage() {
  return "usage: fixpeer host --port P --log DIR\n"
         "       fixpeer client --port P --log DIR [--address A] [--heartbeat S] [--drop] [--step S]\n"
         "  host    a FIX 4.4 acceptor (CENTRAL): answers every NewOrderSingle with an\n"
         "          ExecutionReport; an order whose ClOrdID starts with DROP makes it drop\n"
         "          the connection without a word. Ends on SIGINT or SIGTERM.\n"
         "  client  a FIX 4.4 initiator (MEMBER) that logs on, checks heartbeats and a test\n"
         "          request, sends an order and waits for its report, optionally has the host\n"
         "          drop it and logs on again, then logs out. Exit 0 when every step worked\n"
         "          and no message went missing (no resend request, no sequence reset).\n";
}

bool parse_options(int argc, char** argv, Options* o, std::string* error) {
  if (argc < 2) {
    *error = "missing role";
    return false;
  }
  const std::string role = argv[1];
  if (role != "host" && role != "client") {
    *error = "unknown role " + role;
    return false;
  }
  o->host = role == "host";
  // An option with a value takes the next argument through ++i, and has_value keeps a trailing
  // option from reading past argv. A repeated option overrides the earlier one. Client-only
  // options given with the host role fall through to the error branch.
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--drop" && !o->host) {
      o->drop = true;
    } else if (arg == "--port" && has_value) {
      if (!to_port(argv[++i], &o->port)) {
        *error = "bad port " + std::string(argv[i]);
        return false;
      }
    } else if (arg == "--log" && has_value) {
      o->log_dir = argv[++i];
    } else if (arg == "--address" && has_value && !o->host) {
      o->address = argv[++i];
    } else if ((arg == "--heartbeat" || arg == "--step") && has_value && !o->host) {
      if (!to_seconds(argv[++i], arg == "--heartbeat" ? &o->heartbeat : &o->step_seconds)) {
        *error = "bad seconds for " + arg;
        return false;
      }
    } else {
      *error = "unknown or incomplete option " + arg;
      return false;
    }
  }
  // port stays 0 unless --port was parsed, because to_port never yields 0.
  if (o->port == 0 || o->log_dir.empty()) {
    *error = "--port and --log are required";
    return false;
  }
  return true;
}

FIX::SessionSettings make_settings(const Options& o) {
  std::ostringstream text;
  text << "[DEFAULT]\n"
       << "ConnectionType=" << (o.host ? "acceptor" : "initiator") << "\n"
       << "FileLogPath=" << o.log_dir << "\n"
       << "StartTime=00:00:00\nEndTime=00:00:00\n"
       << "UseDataDictionary=N\n"
       << "ReconnectInterval=1\n"
       << "LogonTimeout=10\nLogoutTimeout=5\n";
  if (o.host) {
    text << "SocketAcceptPort=" << o.port << "\n";
  } else {
    // Only the initiator sets HeartBtInt; in FIX the acceptor takes the interval from the client's
    // Logon.
    text << "SocketConnectHost=" << o.address << "\nSocketConnectPort=" << o.port << "\n"
         << "HeartBtInt=" << o.heartbeat << "\n";
  }
  // Sender and target swap with the role, so the host's CENTRAL to MEMBER session meets the
  // client's MEMBER to CENTRAL one.
  const FIX::SessionID id = session_id(o);
  text << "[SESSION]\nBeginString=" << id.getBeginString().getValue() << "\n"
       << "SenderCompID=" << id.getSenderCompID().getValue() << "\n"
       << "TargetCompID=" << id.getTargetCompID().getValue() << "\n";
  // The settings are built as text and read through QuickFIX's stream operator, not set field by
  // field.
  std::istringstream in(text.str());
  FIX::SessionSettings settings;
  in >> settings;
  return settings;
}

FIX::SessionID session_id(const Options& o) {
  return o.host ? FIX::SessionID("FIX.4.4", "CENTRAL", "MEMBER") : FIX::SessionID("FIX.4.4", "MEMBER", "CENTRAL");
}

}  // namespace fixpeer
