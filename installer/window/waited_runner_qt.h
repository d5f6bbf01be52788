#pragma once
// The window's waited runner: the program runs on a worker thread while the
// window's event loop keeps turning, so the window repaints (it is disabled
// during operations, so the operator cannot start anything meanwhile).
// GUI thread only.
#include "installer/logic/waited_runner.h"

namespace installer {

class QtWaitedRunner final : public WaitedRunner {
 public:
  platform::CapturedRun run(const std::string& program, const std::vector<std::string>& args,
                            const std::string& working_directory, std::chrono::milliseconds time_limit) override;
};

}  // namespace installer
