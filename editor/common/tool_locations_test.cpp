/*
 * Exercises each of the three outcomes of service_tool_path, clearing the tools variable after
 * each test.
 */
#include "editor/common/tool_locations.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/executable.h"

namespace {

using operator_common::kToolsDirVariable;
using operator_common::service_tool_path;

class ToolLocationsTest : public ::testing::Test {
 protected:
  void TearDown() override { ::unsetenv(kToolsDirVariable); }
};

TEST_F(ToolLocationsTest, TheVariableNamesTheDirectory) {
  ::setenv(kToolsDirVariable, "/opt/herramientas", 1);
  EXPECT_EQ(service_tool_path("sc"), "/opt/herramientas/sc");
  EXPECT_EQ(service_tool_path("wmic"), "/opt/herramientas/wmic");
}

TEST_F(ToolLocationsTest, WithoutTheVariableAToolAbsentBesideTheProgramIsLookedUpInThePath) {
  ::unsetenv(kToolsDirVariable);
  // A name with no file beside the test binary comes back bare, whether the variable is unset or
  // empty.
  EXPECT_EQ(service_tool_path("zur_no_such_tool"), "zur_no_such_tool");
  ::setenv(kToolsDirVariable, "", 1);
  EXPECT_EQ(service_tool_path("zur_no_such_tool"), "zur_no_such_tool");
}

TEST_F(ToolLocationsTest, WithoutTheVariableAToolBesideTheProgramIsTakenFromThere) {
  ::unsetenv(kToolsDirVariable);
  const std::string self = platform::executable_path();
  const std::string tool = "zur_tool_probe_" + std::to_string(::getpid());
  const std::string beside = self.substr(0, self.rfind('/') + 1) + tool;
  // Any regular file beside the test binary counts, even one that is not executable; the process
  // id keeps the name unique, and the file is removed afterwards.
  std::ofstream(beside) << "#!/bin/sh\n";
  EXPECT_EQ(service_tool_path(tool), beside);
  ::unlink(beside.c_str());
}

}  // namespace
