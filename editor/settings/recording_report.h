#pragma once
// Test support: an EditorReport that keeps what was logged and shown, in
// order ("log: ..." and "error: ..." lines). One thread.
#include <string>
#include <vector>

#include "editor/settings/editor_report.h"

namespace editor_settings {

class RecordingReport final : public EditorReport {
 public:
  void log(const std::string& line) override { said.push_back("log: " + line); }
  void error(const std::string& text) override { said.push_back("error: " + text); }

  std::vector<std::string> errors() const {
    std::vector<std::string> out;
    for (const auto& s : said) {
      if (s.rfind("error: ", 0) == 0) out.push_back(s.substr(7));
    }
    return out;
  }
  // Whether a line starting with `prefix` was said.
  bool said_starting(const std::string& prefix) const {
    for (const auto& s : said) {
      if (s.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  std::vector<std::string> said;
};

}  // namespace editor_settings
