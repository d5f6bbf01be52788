#pragma once
// Where the simulator tells what happens: one line per event on standard
// output (flushed at once, so that a parent process can follow it), and the
// optional traffic record. Shared by all connection threads; locked inside.
#include <cstdio>
#include <mutex>
#include <string>

namespace hostsim {

class Reporter {
 public:
  ~Reporter();
  // Opens the traffic record; false with `error` when it cannot be created.
  bool open_record(const std::string& path, bool raw, std::string& error);
  void line(const std::string& text);
  // Records bytes of a connection: from the agent ('<') or to it ('>').
  void traffic(int conn, bool from_agent, const std::string& bytes);

 private:
  std::mutex lock_;
  std::FILE* record_ = nullptr;
  bool raw_ = false;
};

}  // namespace hostsim
