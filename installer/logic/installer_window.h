#pragma once
// What the installer's procedures need from the window: the questions and
// messages to the operator, the directory dialog, the grid, the lock and the
// waits. The Qt window implements it; tests put a scripted one in its place.
// Called from the window's thread only.
#include <chrono>
#include <string>
#include <vector>

#include "installer/logic/instance_listing.h"

namespace installer {

class InstallerWindow {
 public:
  virtual ~InstallerWindow() = default;

  // `confirmar`: a Yes/No question (caption "Confirmación"); true on Yes.
  virtual bool confirmar(const std::string& question) = 0;
  // A message box with an OK button.
  virtual void show_message(const std::string& text) = 0;
  // The directory dialog; false when the operator cancels it.
  virtual bool choose_directory(std::string* chosen) = 0;

  // Shows `rows` in the grid and selects row `selected` (-1: none).
  virtual void show_rows(const std::vector<InstanceRow>& rows, int selected) = 0;
  // The grid's selected row (index into the rows shown), -1 when none.
  virtual int selected_row() const = 0;

  // Disables (false) or enables (true) the window; enabling also brings it
  // to the front.
  virtual void set_enabled(bool enabled) = 0;
  // Waits `how_long`, keeping the window painted.
  virtual void wait(std::chrono::milliseconds how_long) = 0;
  // Ends the program once control returns to the window.
  virtual void end_program() = 0;
};

}  // namespace installer
