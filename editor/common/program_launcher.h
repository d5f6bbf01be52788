#pragma once
// How the window programs start other programs: the service tools and the
// agent. The Windows originals start them elevated and hidden through the
// shell; here they start directly with an argument vector (the parameters
// text cut by the Windows command-line rules), never through a shell, and
// nobody waits for them. The settings editor and the installer call this;
// their tests put a recorder in the real launcher's place. One thread.
#include <string>
#include <vector>

namespace operator_common {

class ProgramLauncher {
 public:
  virtual ~ProgramLauncher() = default;
  // Starts `program` with `args` (after argv[0]) and does not wait for it.
  // True when the program runs.
  virtual bool launch(const std::string& program, const std::vector<std::string>& args) = 0;
};

// Starts programs for real, detached, with their output going nowhere.
class DetachedLauncher final : public ProgramLauncher {
 public:
  bool launch(const std::string& program, const std::vector<std::string>& args) override;
  // The error number of the last failed start; 0 after a good one.
  int last_error() const { return last_error_; }

 private:
  int last_error_ = 0;
};

// `ejecutar_elevado`: starts `program` with `parameters`, a text in the
// Windows command-line form. The caller's process already has the rights.
bool ejecutar_elevado(ProgramLauncher& launcher, const std::string& program, const std::string& parameters);

}  // namespace operator_common
