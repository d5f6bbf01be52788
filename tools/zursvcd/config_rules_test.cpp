/*
 * Table-driven tests of config_rules. Each case pairs an input with the expected verdict. The
 * check_config cases start from one valid base configuration and change a single field, so each
 * expected error comes from that field alone.
 */
#include "tools/zursvcd/config_rules.h"

#include <gtest/gtest.h>

#include "platform/svcmgr/errors.h"

namespace zursvcd {
using namespace platform::svc;

TEST(ConfigRules, ExecutableOfBinaryPath) {
  struct Case {
    const char* path;
    bool ok;
    const char* exe;
  } cases[] = {
      {"\"/opt/zur 1/bin/Enlace\"", true, "/opt/zur 1/bin/Enlace"},
      {"/opt/zur/bin/Enlace", true, "/opt/zur/bin/Enlace"},
      {"\"/opt/zur/bin/Enlace\" -d", false, ""},  // no arguments
      {"\"/opt/zur/bin/Enlace", false, ""},
      {"bin/Enlace", false, ""},  // relative to nothing
      {"\"\"", false, ""},
      {"", false, ""},
      {"/opt/a\"b", false, ""},
  };
  // The extracted executable is compared only when the path is expected to be accepted.
  for (const auto& c : cases) {
    std::string exe;
    EXPECT_EQ(executable_of(c.path, &exe), c.ok) << c.path;
    if (c.ok) {
      EXPECT_EQ(exe, c.exe);
    }
  }
}

TEST(ConfigRules, CheckConfigTable) {
  // A quoted absolute path and otherwise default fields, which the "valid" case expects to give
  // kOk.
  auto base = [] {
    ServiceConfig c;
    c.name = "srvcZURBEX_1";
    c.binary_path = "\"/x/bin/Enlace\"";
    return c;
  };
  struct Case {
    const char* what;
    std::function<void(ServiceConfig&)> change;
    int want;
  } cases[] = {
      {"valid", [](ServiceConfig&) {}, kOk},
      {"empty name", [](ServiceConfig& c) { c.name = ""; }, kErrorInvalidName},
      {"slash in name", [](ServiceConfig& c) { c.name = "a/b"; }, kErrorInvalidName},
      {"blank in name", [](ServiceConfig& c) { c.name = "a b"; }, kErrorInvalidName},
      {"start type 0", [](ServiceConfig& c) { c.start_type = 0; }, kErrorInvalidParameter},
      {"start type 5", [](ServiceConfig& c) { c.start_type = 5; }, kErrorInvalidParameter},
      {"error control 4", [](ServiceConfig& c) { c.error_control = 4; }, kErrorInvalidParameter},
      {"arguments", [](ServiceConfig& c) { c.binary_path = "\"/x/Enlace\" -d"; }, kErrorInvalidParameter},
      {"depends on itself",
       [](ServiceConfig& c) {
         // The first entry only resembles the service's name and passes; the loop reaches the
         // second, the exact name, and reports the circular dependency.
         c.dependencies = {"SRVCZURBEX_1x", "srvcZURBEX_1"};
       },
       kErrorCircularDependency},
      {"bad dependency name", [](ServiceConfig& c) { c.dependencies = {"a\\b"}; }, kErrorInvalidParameter},
      {"too many actions", [](ServiceConfig& c) { c.failure_actions.actions.resize(kMaxFailureActions + 1); },
       kErrorInvalidParameter},
      {"run-as account", [](ServiceConfig& c) { c.account = "zur-svc_1.a"; }, kOk},
      {"account with a blank", [](ServiceConfig& c) { c.account = "zur svc"; }, kErrorInvalidServiceAccount},
      {"account starting with a dash", [](ServiceConfig& c) { c.account = "-x"; }, kErrorInvalidServiceAccount},
      {"account with a slash", [](ServiceConfig& c) { c.account = "../root"; }, kErrorInvalidServiceAccount},
      {"account too long", [](ServiceConfig& c) { c.account = std::string(33, 'a'); }, kErrorInvalidServiceAccount},
  };
  // Each case starts from a fresh base, so no change carries over into the next case.
  for (const auto& c : cases) {
    ServiceConfig config = base();
    c.change(config);
    EXPECT_EQ(check_config(config), c.want) << c.what;
  }
}

}  // namespace zursvcd
