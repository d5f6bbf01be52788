/*
 * Runs the program on the calling thread through platform::run_captured, with kWaitedOutputBound
 * as the output limit and the given directory and time limit.
 */
#include "installer/logic/waited_runner.h"

namespace installer {

platform::CapturedRun DirectWaitedRunner::run(const std::string& program, const std::vector<std::string>& args,
                                              const std::string& working_directory,
                                              std::chrono::milliseconds time_limit) {
  return platform::run_captured(program, args, kWaitedOutputBound, time_limit, working_directory);
}

}  // namespace installer
