#pragma once
// Running a program and waiting for it, with its output captured: the
// settings editor run on an instance and the agent's own registration. The
// window's runner keeps the window painted while it waits; tests run the
// program directly. Called from the window's thread only.
#include <chrono>
#include <string>
#include <vector>

#include "platform/program_start.h"

namespace installer {

// What a waited program may print before the rest is dropped.
constexpr std::size_t kWaitedOutputBound = 500000;

class WaitedRunner {
 public:
  virtual ~WaitedRunner() = default;
  // Runs `program` with `args` in `working_directory` and waits at most
  // `time_limit` for it to end.
  virtual platform::CapturedRun run(const std::string& program, const std::vector<std::string>& args,
                                    const std::string& working_directory, std::chrono::milliseconds time_limit) = 0;
};

// Runs the program on the calling thread and blocks it meanwhile.
class DirectWaitedRunner final : public WaitedRunner {
 public:
  platform::CapturedRun run(const std::string& program, const std::vector<std::string>& args,
                            const std::string& working_directory, std::chrono::milliseconds time_limit) override;
};

}  // namespace installer
