/*
 * The real launcher keeps start_detached's error number, so last_error reflects the latest launch;
 * ejecutar_elevado cuts the parameter text by the Windows rules and hands the pieces to any
 * launcher.
 */
#include "editor/common/program_launcher.h"

#include "editor/common/windows_command_line.h"
#include "platform/program_start.h"

namespace operator_common {

bool DetachedLauncher::launch(const std::string& program, const std::vector<std::string>& args) {
  last_error_ = platform::start_detached(program, args);
  return last_error_ == 0;
}

bool ejecutar_elevado(ProgramLauncher& launcher, const std::string& program, const std::string& parameters) {
  return launcher.launch(program, split_windows_command_line(parameters));
}

}  // namespace operator_common
