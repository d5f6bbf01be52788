/*
 * Reporter funnels the output of every connection thread through one mutex. line writes an event
 * to standard output and flushes it at once. open_record creates the traffic file, traffic appends
 * time-stamped entries to it, and the destructor closes it.
 */
#include "tools/hostsim/reporter.h"

#include "platform/clock.h"
#include "tools/hostsim/wire.h"

namespace hostsim {

Reporter::~Reporter() {
  if (record_) std::fclose(record_);
}

bool Reporter::open_record(const std::string& path, bool raw, std::string& error) {
  record_ = std::fopen(path.c_str(), raw ? "wb" : "w");
  raw_ = raw;
  if (!record_) error = "cannot create " + path;
  return record_ != nullptr;
}

void Reporter::line(const std::string& text) {
  std::lock_guard<std::mutex> guard(lock_);
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Each entry starts with "hh:mm:ss.mmm conn N < LEN". In hex mode the bytes follow on the same
// line. In raw mode the bytes follow unchanged on the next line, and a newline ends the entry. The
// time is read before the lock is taken.
void Reporter::traffic(int conn, bool from_agent, const std::string& bytes) {
  if (!record_ || bytes.empty()) return;
  const platform::LocalTime t = platform::local_now();
  std::lock_guard<std::mutex> guard(lock_);
  std::fprintf(record_, "%02d:%02d:%02d.%03d conn %d %c %zu", t.hour, t.minute, t.second, t.millisecond, conn,
               from_agent ? '<' : '>', bytes.size());
  if (raw_) {
    std::fputc('\n', record_);
    std::fwrite(bytes.data(), 1, bytes.size(), record_);
  } else {
    std::fprintf(record_, " %s", to_hex(bytes).c_str());
  }
  std::fputc('\n', record_);
  std::fflush(record_);
}

}  // namespace hostsim
