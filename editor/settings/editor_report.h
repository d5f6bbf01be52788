#pragma once
// How the settings editor's window-free procedures speak to the operator:
// a step line (status bar and "Log.cfg", with the step pause) or an error
// (a message box with the same text, also logged). The window implements
// it; tests record what was said. One thread.
#include <string>

namespace editor_settings {

class EditorReport {
 public:
  virtual ~EditorReport() = default;
  virtual void log(const std::string& line) = 0;
  // Shows `text` in a message box and logs it.
  virtual void error(const std::string& text) = 0;
};

}  // namespace editor_settings
