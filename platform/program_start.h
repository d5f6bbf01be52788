#pragma once
// Starting other programs with an argument vector, never through a shell.
// The window programs start the service tools (sc, wmic) and the agent with
// these: detached and not waited for, or waited for with their output
// captured, within a size and a time bound. Any thread may call them.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Starts `program` with `args` after argv[0] and does not wait for it. The
// program's standard streams go to the null device and it does not stay our
// child (it leaves no zombie behind). `program` is a path, or a bare name
// looked up in PATH. Returns 0 once the program runs, or the error number of
// the failed start (ENOENT, EACCES, ...).
int start_detached(const std::string& program, const std::vector<std::string>& args);

struct CapturedRun {
  int start_error = 0;     // non-zero: the program did not start (error number)
  bool exited = false;     // ended by itself; `exit_status` holds its status
  int exit_status = -1;    // 0..255 when `exited`
  int end_signal = 0;      // the signal that ended it, when not `exited`
  bool timed_out = false;  // it outlived the time bound and was killed
  bool truncated = false;  // it wrote more than the bound; the rest was dropped
  std::string output;      // standard output
  std::string errors;      // standard error

  bool succeeded() const { return start_error == 0 && exited && exit_status == 0 && !timed_out; }
};

// Runs `program` with `args`, waits for it to end and captures its standard
// output and error (each at most `max_output` bytes). A program still
// running after `time_limit` is killed.
// With a `working_directory`, the program starts in it (one that cannot be
// entered is a start error); otherwise in the caller's.
CapturedRun run_captured(const std::string& program, const std::vector<std::string>& args, std::size_t max_output,
                         std::chrono::milliseconds time_limit, const std::string& working_directory = {});

}  // namespace platform
