// InstaladorBEX: the instance installer. Run it from a release folder (that
// folder is its current directory and the source of every instance it sets
// up or updates), with administrator rights. Its step log "Log.ins" goes
// next to the program.
#include <QApplication>
#include <QTimer>
#include <filesystem>

#include "editor/common/program_launcher.h"
#include "editor/common/step_logger.h"
#include "editor/common/tool_locations.h"
#include "installer/logic/instance_operations.h"
#include "installer/window/installer_main_window.h"
#include "installer/window/splash_window.h"
#include "installer/window/waited_runner_qt.h"
#include "platform/executable.h"
#include "platform/version_resource.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  installer::FSplash splash;
  splash.show();
  app.processEvents();

  const std::string program = platform::executable_path();
  installer::InstallerSettings settings;
  std::error_code ec;
  settings.source_folder = std::filesystem::current_path(ec).string();
  settings.version_fields = platform::read_version_resource(program);
  settings.sc_path = operator_common::service_tool_path("sc");
  settings.wmic_path = operator_common::service_tool_path("wmic");
  settings.elevated = platform::running_elevated();

  operator_common::StepLogger logger;
  const std::string log_directory = std::filesystem::path(program).parent_path().string();
  logger.open((std::filesystem::path(log_directory.empty() ? "." : log_directory) / "Log.ins").string());
  operator_common::DetachedLauncher launcher;
  installer::QtWaitedRunner runner;
  installer::FMInstalarBEX window(logger);
  installer::InstanceOperations operations(settings, window, logger, launcher, runner);
  window.attach(&operations);

  if (!operations.iniciar()) return 1;
  splash.hide();
  window.show();
  QTimer::singleShot(0, &window, [&operations] { operations.after_shown(); });
  return app.exec();
}
