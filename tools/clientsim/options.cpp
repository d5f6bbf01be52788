/*
 * Turns the simulator's command line into an Options value and supplies the help text.
 * parse_options walks argv once, left to right. --help stops at once, --stdin and --quiet stand
 * alone, and every other option takes the next argument as its value, checked by to_int or strtod
 * against a fixed range. A repeated option overwrites the earlier value, and after the loop stdin
 * becomes the source when nothing else was asked for.
 */
#include "tools/clientsim/options.h"

#include <cstdlib>
#include <cstring>

namespace clientsim {

namespace {

// Accepts the whole of `text` as a base-10 number in [low, high]. An empty string, trailing
// characters or an out-of-range value (strtol's clamped result on overflow included) gives false
// and leaves `out` untouched. strtol's leading spaces and sign are accepted, so "-0" passes for a
// low of 0.
bool to_int(const char* text, long low, long high, int& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!text[0] || *end || v < low || v > high) return false;
  out = static_cast<int>(v);
  return true;
}

}  // namespace

const char* usage_text() {
  return "usage: clientsim [options]\n"
         "A member application's stand-in: connects to the agent's local port, presents itself\n"
         "with a first record carrying its agent code, sends records, and prints what comes back,\n"
         "one line per record. Exits 0 when everything asked for happened, 1 otherwise.\n"
         "\n"
         "  --connect HOST:PORT  the agent's listening address (default 127.0.0.1:5800)\n"
         "  --agent CODE         4-character agent code of the first record (default 0001)\n"
         "  --file FILE          send one record per line of FILE\n"
         "  --count N            send N generated records\n"
         "  --size S             bytes per generated record, header included (6..10000, default 100)\n"
         "  --rate R             generated records per second (default 0: as fast as possible)\n"
         "  --stdin              send one record per typed line (the default without another source)\n"
         "  --roundtrip N        send N records one at a time, each after the echo of the last\n"
         "                       (hostsim --echo); report count, records/s, min/avg/p99 round trip\n"
         "  --expect N           wait for N records back (the presentation's answer not counted)\n"
         "  --wait SECONDS       time limit for connecting (a refused connection is tried again),\n"
         "                       for --expect and for each round trip (default 10)\n"
         "  --linger MS          keep printing what arrives this long before closing (default 0)\n"
         "  --quiet              no line per record received; summary lines only\n"
         "  --help               this text\n"
         "\n"
         "Output lines: 'connected to H:P from port N', 'answer session=.. encrypt=..', 'record len=..\n"
         "kind=.. text=..', 'heartbeat', 'block kind=.. records=..', 'closed by agent', 'error ..',\n"
         "'sent records=.. bytes=.. digest=..', 'received records=.. bytes=.. digest=.. heartbeats=..\n"
         "blocks=..' and 'roundtrip count=.. rate=../s min=..ms avg=..ms p99=..ms'. The digests\n"
         "(FNV-1a, 64 bits, over the records in order) match when every record came back unchanged.\n";
}

bool parse_options(int argc, char** argv, Options& out, bool& help, std::string& error) {
  help = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // --help returns true at once, so options after it are neither parsed nor checked.
    if (arg == "--help") {
      help = true;
      return true;
    }
    if (arg == "--stdin") {
      out.use_stdin = true;
      continue;
    }
    if (arg == "--quiet") {
      out.quiet = true;
      continue;
    }
    // Every option other than the three flags needs a value, so an unknown option at the very end
    // is reported as missing a value rather than as unknown.
    if (i + 1 >= argc) {
      error = "missing value for " + arg;
      return false;
    }
    const char* value = argv[++i];
    bool ok = true;
    if (arg == "--connect") {
      const std::string text = value;
      const size_t colon = text.rfind(':');
      if (colon != std::string::npos) out.host = text.substr(0, colon);
      ok = !out.host.empty() && to_int(text.c_str() + (colon == std::string::npos ? 0 : colon + 1), 1, 65535, out.port);
    } else if (arg == "--agent") {
      out.agent = value;
      // size() counts bytes, so the code must be exactly four bytes long.
      ok = out.agent.size() == 4;
    } else if (arg == "--file") {
      out.file = value;
    } else if (arg == "--count") {
      ok = to_int(value, 0, 100000000, out.count);
    } else if (arg == "--size") {
      ok = to_int(value, 6, 10000, out.size);
    } else if (arg == "--rate") {
      char* end = nullptr;
      // strtod takes fractions and exponents such as 2.5 or 1e3. A negative rate, an empty value
      // or trailing text is refused.
      out.rate = std::strtod(value, &end);
      ok = value[0] && !*end && out.rate >= 0;
    } else if (arg == "--roundtrip") {
      ok = to_int(value, 1, 10000000, out.roundtrip);
    } else if (arg == "--expect") {
      ok = to_int(value, 0, 100000000, out.expect);
    } else if (arg == "--wait") {
      ok = to_int(value, 1, 86400, out.wait_seconds);
    } else if (arg == "--linger") {
      ok = to_int(value, 0, 3600000, out.linger_ms);
    } else {
      error = "unknown option " + arg;
      return false;
    }
    if (!ok) {
      error = "bad value for " + arg + ": " + value;
      return false;
    }
  }
  // Without a source and without --expect, the records are typed.
  if (out.file.empty() && out.count == 0 && out.roundtrip == 0 && out.expect < 0) out.use_stdin = true;
  return true;
}

}  // namespace clientsim
