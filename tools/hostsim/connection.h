#pragma once
// One agent connection to the simulated central host: reads and cuts the
// agent's stream, answers the presentation, reports what arrives, runs the
// script and the periodic sends. run() is the body of the connection's own
// thread; it owns the stream and closes it before returning.
#include <ace/SOCK_Stream.h>

#include <atomic>
#include <string>
#include <vector>

#include "tools/hostsim/options.h"
#include "tools/hostsim/reporter.h"
#include "tools/hostsim/script.h"
#include "tools/hostsim/wire.h"

namespace hostsim {

struct Shared {
  const Options& options;
  const std::vector<Action>& script;
  Reporter& out;
  const std::atomic<bool>& stop;
};

class Connection {
 public:
  Connection(int id, ACE_SOCK_Stream stream, Shared& shared);
  void run();

 private:
  void say(const std::string& text);
  // A line about one unit of traffic: left out with --quiet.
  void note(const std::string& text);
  bool send(const Bytes& bytes, const std::string& what);
  // Cuts what has arrived; false when the connection is to close.
  bool consume();
  bool on_record(const Bytes& record);
  void on_presentation(const Bytes& record);
  bool run_script();
  bool send_kind3(const std::vector<Bytes>& records);
  std::vector<Bytes> filler(int bytes);

  const int id_;
  ACE_SOCK_Stream stream_;
  Shared& shared_;
  Codec codec_;
  Bytes pending_;
  bool presented_ = false;
  bool closing_ = false;
  bool echoing_ = true;  // until an echo cannot be sent
  int records_ = 0;
  int generated_ = 0;
};

}  // namespace hostsim
