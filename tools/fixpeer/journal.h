#pragma once
// fixpeer's record of what happened on its FIX session: each event is printed
// on standard output as one line and counted, and the scenario waits for
// counts. QuickFIX's threads and the main thread may call every member.
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace fixpeer {

class Journal {
 public:
  // Prints "fixpeer: <event>" and counts `event`.
  void add(const std::string& event);
  // Prints a line that is not counted.
  void say(const std::string& text);
  int count(const std::string& event) const;
  // Waits until `event` has been seen `at_least` times or `limit` passes.
  bool wait_count(const std::string& event, int at_least, std::chrono::milliseconds limit);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> counts_;
};

}  // namespace fixpeer
