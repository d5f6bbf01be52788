#include "tools/zursvcd/registry_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace zursvcd {
using namespace platform::svc;

class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = ::testing::TempDir() + "/registry_" + std::to_string(::getpid());
    ::unlink(path_.c_str());
  }
  void TearDown() override { ::unlink(path_.c_str()); }
  std::string path_;
};

TEST_F(RegistryFileTest, SavedRecordsLoadBackWithoutATemporaryFileLeft) {
  RegistryRecord a;
  a.config.name = "srvcZURBEX_1";
  a.config.display_name = "srvcZURBEX_1";
  a.config.binary_path = "\"/opt/zur 1/bin/Enlace\"";
  a.config.dependencies = {"Tcpip"};
  a.config.failure_actions = {86400, {{FailureAction::kRestart, 1000}}};
  a.status.state = kStateRunning;
  a.status.process_id = 4321;
  a.process_start = 99;
  a.token = "abc";
  RegistryRecord b = a;
  b.config.name = "other";
  b.marked_for_deletion = true;
  ASSERT_TRUE(save_registry(path_, {a, b}));
  EXPECT_NE(::access((path_ + ".tmp").c_str(), F_OK), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // it holds connect-back tokens

  std::vector<RegistryRecord> loaded;
  std::string error;
  ASSERT_TRUE(load_registry(path_, &loaded, &error)) << error;
  ASSERT_EQ(loaded.size(), 2u);
  EXPECT_EQ(loaded[0].config.binary_path, a.config.binary_path);
  EXPECT_EQ(loaded[0].config.dependencies, a.config.dependencies);
  EXPECT_EQ(loaded[0].config.failure_actions, a.config.failure_actions);
  EXPECT_EQ(loaded[0].status.process_id, 4321u);
  EXPECT_EQ(loaded[0].process_start, 99u);
  EXPECT_EQ(loaded[0].token, "abc");
  EXPECT_FALSE(loaded[0].marked_for_deletion);
  EXPECT_TRUE(loaded[1].marked_for_deletion);
}

TEST_F(RegistryFileTest, MissingFileIsEmptyAndDamagedFileIsRefused) {
  std::vector<RegistryRecord> loaded;
  std::string error;
  EXPECT_TRUE(load_registry(path_, &loaded, &error));
  EXPECT_TRUE(loaded.empty());
  for (const char* text : {"something else\n", "zursvc-registry 1\nservice name=x\n",
                           "zursvc-registry 1\nservice name=a/b display=a path=/x start=3 error=1 deps= reset=0 "
                           "actions= type=16 state=1 accepts=0 win32=0 specific=0 checkpoint=0 hint=0 pid=0\n"}) {
    std::ofstream(path_) << text;
    EXPECT_FALSE(load_registry(path_, &loaded, &error)) << text;
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace zursvcd
