// Ajustes: the settings editor of one agent instance. It runs in the
// instance's bin directory (its current directory); the installer starts it
// there with the argument "instalador".
#include <unistd.h>

#include <QApplication>
#include <climits>
#include <thread>

#include "editor/common/program_launcher.h"
#include "editor/common/step_logger.h"
#include "editor/common/tool_locations.h"
#include "editor/window/prompter.h"
#include "editor/window/settings_window.h"
#include "platform/executable.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Ajustes"));

  char directory[PATH_MAX];
  if (::getcwd(directory, sizeof directory) == nullptr) return 1;

  ajustes::DialogPrompter prompter;
  operator_common::DetachedLauncher launcher;
  ajustes::WindowSetup setup;
  setup.arguments = QApplication::arguments().mid(1);
  setup.directory = directory;
  setup.executable = platform::executable_path();
  setup.elevated = platform::running_elevated();
  setup.prompter = &prompter;
  setup.launcher = &launcher;
  setup.sc_path = operator_common::service_tool_path("sc");
  setup.wmic_path = operator_common::service_tool_path("wmic");
  setup.step_pause = operator_common::StepLogger::pause_from_environment();
  setup.wait = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };

  ajustes::TAjustesF window(setup);
  if (!window.FormCreate()) return 1;
  window.show();
  return QApplication::exec();
}
