/*
 * Checks that parameters reach the launcher as separate arguments cut by the Windows rules, and
 * that the real launcher reports a failed start's error number and clears it after a good start.
 */
#include "editor/common/program_launcher.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "editor/common/recording_launcher.h"

namespace {

using operator_common::DetachedLauncher;
using operator_common::ejecutar_elevado;
using operator_common::RecordingLauncher;

TEST(ProgramLauncher, ParametersAreCutIntoArgumentsNotPassedToAShell) {
  RecordingLauncher launcher;
  EXPECT_TRUE(ejecutar_elevado(launcher, "/opt/i/bin/Enlace", "srvcZURBEX_1 -k  "));
  // The quotes keep the shell-like text together as one argument.
  EXPECT_TRUE(ejecutar_elevado(launcher, "sc", "stop \"srvc BEX; rm -rf /\""));
  ASSERT_EQ(launcher.launches.size(), 2u);
  EXPECT_EQ(launcher.launches[0].args, (std::vector<std::string>{"srvcZURBEX_1", "-k"}));
  EXPECT_EQ(launcher.launches[1].args, (std::vector<std::string>{"stop", "srvc BEX; rm -rf /"}));
}

TEST(ProgramLauncher, TheRealLauncherReportsAFailedStart) {
  DetachedLauncher launcher;
  EXPECT_FALSE(ejecutar_elevado(launcher, "/nonexistent/zur/Enlace", "x -s"));
  EXPECT_EQ(launcher.last_error(), ENOENT);
  EXPECT_TRUE(launcher.launch("/bin/true", {}));
  EXPECT_EQ(launcher.last_error(), 0);
}

}  // namespace
