#pragma once
// Test support: a launcher that starts nothing and records what it was asked
// to start, in order, with the answer each launch gives. Tests of the window
// programs' procedures use it in place of the real launcher. One thread.
#include <functional>
#include <string>
#include <vector>

#include "editor/common/program_launcher.h"

namespace operator_common {

class RecordingLauncher final : public ProgramLauncher {
 public:
  struct Launch {
    std::string program;
    std::vector<std::string> args;
  };

  bool launch(const std::string& program, const std::vector<std::string>& args) override {
    launches.push_back({program, args});
    if (on_launch) on_launch(launches.back());
    return refuse_program.empty() || program != refuse_program;
  }

  // The launches as "program arg arg ...", for short expectations.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& l : launches) {
      std::string line = l.program;
      for (const auto& a : l.args) line += " " + a;
      out.push_back(line);
    }
    return out;
  }

  std::vector<Launch> launches;
  std::string refuse_program;  // launches of this program fail
  std::function<void(const Launch&)> on_launch;
};

}  // namespace operator_common
