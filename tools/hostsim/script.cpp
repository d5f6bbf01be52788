/*
 * load_script reads a script file one line at a time. It trims trailing carriage returns and
 * spaces, skips blank lines and lines starting with #, and takes the word before the first space
 * as the verb. Each line becomes one Action, appended to `out` in file order. The first line that
 * cannot be read stops the load; the error names it as path:number.
 */
#include "tools/hostsim/script.h"

#include <cstdlib>
#include <fstream>

#include "libqol-1.0/text_utils.h"
#include "tools/hostsim/wire.h"

namespace hostsim {

bool load_script(const std::string& path, std::vector<Action>& out, std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::string line;
  for (int number = 1; std::getline(in, line); ++number) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    // Each action starts as Raw, so the hex branch only has to fill in the bytes.
    Action a{Action::Raw, {}, {}, 0};
    bool ok = true;
    if (verb == "record") {
      a.kind = Action::Record;
      a.bytes = rest;
      ok = !rest.empty();
    } else if (verb == "hex") {
      ok = from_hex(rest, a.bytes) && !a.bytes.empty();
    } else if (verb == "heartbeat") {
      a.kind = Action::Heartbeat;
    } else if (verb == "kind3") {
      a.kind = Action::Kind3;
      a.records = separar(rest, '|');
      ok = !rest.empty();
    } else if (verb == "kind3-fill" || verb == "sleep") {
      a.kind = verb == "sleep" ? Action::Sleep : Action::Kind3Fill;
      // atoi gives 0 for text that is not a number, so "sleep x" fails the check below, while
      // "sleep 10ms" is read as 10.
      a.number = std::atoi(rest.c_str());
      ok = a.number > 0;
    } else if (verb == "close") {
      a.kind = Action::Close;
    } else {
      ok = false;
    }
    if (!ok) {
      // Actions from earlier lines stay in `out` when a later line fails.
      error = path + ":" + std::to_string(number) + ": cannot read '" + line + "'";
      return false;
    }
    out.push_back(a);
  }
  return true;
}

}  // namespace hostsim
