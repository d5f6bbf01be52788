/*
 * Turns the command line into an Options value and supplies the usage text. parse_options walks
 * argv once, from left to right: each word must be a known option, a value option then takes the
 * next word as its value, and that value is checked before it is stored. The first bad word stops
 * the parse with `error` set. --help ends the parse at once. A default listen address is added
 * only after the whole command line has been read without error.
 */
#include "tools/hostsim/options.h"

#include <cstdlib>
#include <cstring>

namespace hostsim {

namespace {

// Accepts only a whole decimal number from 0 to 1000000: "30" gives 30, while "", "-1", "5s" and
// "1e3" give false (strtol stops at 's' or 'e', so *end is not the terminator) and leave `out`
// unchanged.
bool to_int(const char* text, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!text[0] || *end || v < 0 || v > 1000000) return false;
  out = static_cast<int>(v);
  return true;
}

bool to_endpoint(const std::string& text, Endpoint& out) {
  const size_t colon = text.rfind(':');
  // Through the && the host is written only after the port has been read; on a bad port the
  // function returns false with the host untouched.
  if (colon == std::string::npos) return to_int(text.c_str(), out.port) && (out.host = "127.0.0.1", true);
  out.host = text.substr(0, colon);
  return !out.host.empty() && to_int(text.c_str() + colon + 1, out.port);
}

}  // namespace

const char* usage_text() {
  return "usage: hostsim [options]\n"
         "A stand-in for the network's central host: accepts the agent's host connections, answers\n"
         "the presentation (message 0007), reports every record and block it receives, one line per\n"
         "event on standard output, and sends records, heartbeats and kind-3 blocks.\n"
         "\n"
         "  --listen HOST:PORT        address to listen on (repeatable; default 127.0.0.1:5700)\n"
         "  --session NUMBER          session number in the answer (default 0000000001)\n"
         "  --date YYMMDD             date in the answer (default today)\n"
         "  --encrypt S|N             encryption flag in the answer (default N)\n"
         "  --key FILE                secrets file named ZURBEX.key ([ZURBEX] SEMILLA=, IV=):\n"
         "                            deciphers kind-2 blocks, enciphers kind-3 blocks when --encrypt S\n"
         "  --no-answer               never answer the presentation\n"
         "  --answer-size N           length of the answer record in bytes (default 60, at least 32)\n"
         "  --send-after-answer FILE  script run on each connection after the answer (see below)\n"
         "  --heartbeat-every SECONDS send a heartbeat that often\n"
         "  --kind3-every SECONDS     send a kind-3 block of generated records that often\n"
         "  --kind3-records N         records per generated kind-3 block (default 3)\n"
         "  --echo                    send every record received back to the agent\n"
         "  --close-after N           close a connection after N records received\n"
         "  --pause-listen SECONDS    stop listening that long after each accepted connection\n"
         "                            (SIGUSR1 starts such a pause too)\n"
         "  --record FILE             record the traffic of both directions with time stamps\n"
         "  --record-format hex|raw   how --record writes the bytes (default hex)\n"
         "  --exit-after N            exit once N connections have closed\n"
         "  --quiet                   no line per record, block, heartbeat or send; the counts in\n"
         "                            the closing line and every error are still reported\n"
         "  --help                    this text\n"
         "\n"
         "Script lines (# starts a comment):\n"
         "  record TEXT        a plain record whose contents are TEXT (sent in EBCDIC)\n"
         "  hex HEX            these bytes exactly, e.g. hex F0F0F0F201 (a broken block header)\n"
         "  heartbeat          the 5-byte heartbeat\n"
         "  kind3 A|B|C        a kind-3 block holding the records A, B and C\n"
         "  kind3-fill BYTES   a kind-3 block whose records add up to BYTES bytes\n"
         "  sleep MS           wait\n"
         "  close              close the connection\n"
         "\n"
         "Output lines: 'listening on H:P', 'conn N accepted from H:P', 'conn N 0007 agent=.. session=..\n"
         "stamp=.. text=..', 'conn N answer ..', 'conn N record len=.. kind=.. text=..', 'conn N\n"
         "heartbeat', 'conn N block kind=.. records=..', 'conn N sent ..', 'conn N error ..',\n"
         "'conn N closed by peer|by host records=..'. SIGINT and SIGTERM end the program cleanly.\n";
}

// `help` is reset first, so the caller can tell --help apart from a plain success. Options before
// --help have already been applied and checked; words after it are never looked at.
bool parse_options(int argc, char** argv, Options& out, bool& help, std::string& error) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    if (opt == "--help" || opt == "-h") {
      help = true;
      return true;
    }
    // Takes the word after the option as its value and moves i past it, so the value is never read
    // as an option itself. A value option that comes last on the line fails with "needs a value".
    auto value = [&](const char*& v) {
      if (i + 1 >= argc) {
        error = opt + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    // The name is checked against this list before any value is taken, so a misspelled option is
    // reported as unknown rather than as missing its value.
    static const char* const kWithValue[] = {"--listen",
                                             "--session",
                                             "--date",
                                             "--encrypt",
                                             "--key",
                                             "--answer-size",
                                             "--send-after-answer",
                                             "--heartbeat-every",
                                             "--kind3-every",
                                             "--kind3-records",
                                             "--close-after",
                                             "--pause-listen",
                                             "--record",
                                             "--record-format",
                                             "--exit-after"};
    bool known = opt == "--echo" || opt == "--no-answer" || opt == "--quiet";
    for (const char* name : kWithValue) known = known || opt == name;
    if (!known) {
      error = "unknown option " + opt;
      return false;
    }
    const char* v = nullptr;
    bool ok = true;
    if (opt == "--echo") {
      out.echo = true;
    } else if (opt == "--no-answer") {
      out.answer = false;
    } else if (opt == "--quiet") {
      out.quiet = true;
    } else if (!value(v)) {
      return false;
    } else if (opt == "--listen") {
      Endpoint e;
      ok = to_endpoint(v, e);
      out.listen.push_back(e);
    } else if (opt == "--session") {
      const std::string s = v;
      // The session must be 1 to 10 digits and is padded on the left with zeros to 10: "42"
      // becomes "0000000042".
      ok = !s.empty() && s.size() <= 10 && s.find_first_not_of("0123456789") == std::string::npos;
      out.session = std::string(10 - s.size(), '0') + s;
    } else if (opt == "--date") {
      out.date = v;
      // Only the length is checked: any 6 characters are taken as the date.
      ok = out.date.size() == 6;
    } else if (opt == "--encrypt") {
      out.encrypt = v;
      ok = out.encrypt == "S" || out.encrypt == "N";
    } else if (opt == "--key") {
      out.key_file = v;
    } else if (opt == "--answer-size") {
      // The answer size must lie between 32 and 9999 bytes.
      ok = to_int(v, out.answer_size) && out.answer_size >= 32 && out.answer_size <= 9999;
    } else if (opt == "--send-after-answer") {
      out.script_file = v;
    } else if (opt == "--heartbeat-every") {
      ok = to_int(v, out.heartbeat_every);
    } else if (opt == "--kind3-every") {
      ok = to_int(v, out.kind3_every);
    } else if (opt == "--kind3-records") {
      // At least one record per generated block; the other interval and count options also accept
      // 0.
      ok = to_int(v, out.kind3_records) && out.kind3_records >= 1;
    } else if (opt == "--close-after") {
      ok = to_int(v, out.close_after);
    } else if (opt == "--pause-listen") {
      ok = to_int(v, out.pause_listen);
    } else if (opt == "--record") {
      out.record_file = v;
    } else if (opt == "--record-format") {
      // Any format other than "hex" or "raw" is refused; the raw flag is set only for "raw".
      ok = std::strcmp(v, "hex") == 0 || std::strcmp(v, "raw") == 0;
      out.record_raw = std::strcmp(v, "raw") == 0;
    } else {
      // Every other known value option has been matched above, so only --exit-after reaches this
      // branch.
      ok = to_int(v, out.exit_after);
    }
    if (!ok) {
      // The message also shows the refused value, e.g. "bad value for --date: 2024".
      error = "bad value for " + opt + ": " + v;
      return false;
    }
  }
  // The default is used only when no --listen was given; a single --listen replaces it instead of
  // adding to it.
  if (out.listen.empty()) out.listen.push_back(Endpoint{"127.0.0.1", 5700});
  return true;
}

}  // namespace hostsim
