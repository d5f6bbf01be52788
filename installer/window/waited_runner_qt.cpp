#include "installer/window/waited_runner_qt.h"

#include <QEventLoop>
#include <QMetaObject>
#include <atomic>
#include <thread>

namespace installer {

platform::CapturedRun QtWaitedRunner::run(const std::string& program, const std::vector<std::string>& args,
                                          const std::string& working_directory, std::chrono::milliseconds time_limit) {
  platform::CapturedRun result;
  std::atomic<bool> done{false};
  QEventLoop loop;
  std::thread worker([&] {
    result = platform::run_captured(program, args, kWaitedOutputBound, time_limit, working_directory);
    done = true;
    // Queued: posted to the loop's thread, and kept if the loop has not
    // started yet.
    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
  });
  // The window is disabled meanwhile, so input reaching it is dropped.
  if (!done) loop.exec();
  worker.join();
  return result;
}

}  // namespace installer
