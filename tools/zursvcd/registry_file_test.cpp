/*
 * Tests the registry file against a real file under the test temporary directory. One test saves
 * and loads back a pair of records. Others check that a missing file loads as empty and that a
 * damaged file is refused. Another checks that loading refuses any registry someone other than the
 * daemon's user could have written. The last checks that a write never goes through a link planted
 * at the temporary path. Each test starts and ends with no file at `path_`, because the fixture
 * unlinks it around every test.
 */
#include "tools/zursvcd/registry_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>

namespace zursvcd {
using namespace platform::svc;

class RegistryFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps runs of the suite that share a temporary directory from
    // using each other's file; the unlink clears what an earlier run of this process left.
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
  // A quoted path with a space checks that the wire line carries spaces and quotes through
  // unchanged.
  a.config.binary_path = "\"/opt/zur 1/bin/Enlace\"";
  a.config.dependencies = {"Tcpip"};
  a.config.failure_actions = {86400, {{FailureAction::kRestart, 1000}}};
  a.status.state = kStateRunning;
  a.status.process_id = 4321;
  a.process_start = 99;
  a.token = "abc";
  // `b` differs from `a` only in name and deletion mark, so the checks on loaded[1] test the mark
  // alone.
  RegistryRecord b = a;
  b.config.name = "other";
  b.marked_for_deletion = true;
  ASSERT_TRUE(save_registry(path_, {a, b}));
  // After a successful save the temporary file has been renamed over the registry, so `path_.tmp`
  // must not exist.
  EXPECT_NE(::access((path_ + ".tmp").c_str(), F_OK), 0);
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Only the permission bits are compared; 0600 is what load_registry later requires of a file it
  // accepts.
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
  // Records come back in the order they were saved, so index 0 is `a`.
  EXPECT_FALSE(loaded[0].marked_for_deletion);
  EXPECT_TRUE(loaded[1].marked_for_deletion);
}

TEST_F(RegistryFileTest, MissingFileIsEmptyAndDamagedFileIsRefused) {
  std::vector<RegistryRecord> loaded;
  std::string error;
  EXPECT_TRUE(load_registry(path_, &loaded, &error));
  EXPECT_TRUE(loaded.empty());
  // The four texts are a wrong header, a service line with only a name, a line whose name holds a
  // slash, and a line with a negative pstart; each must make the whole load fail.
  for (const char* text : {"something else\n", "zursvc-registry 1\nservice name=x\n",
                           "zursvc-registry 1\nservice name=a/b display=a path=/x start=3 error=1 deps= reset=0 "
                           "actions= type=16 state=1 accepts=0 win32=0 specific=0 checkpoint=0 hint=0 pid=0\n",
                           "zursvc-registry 1\nservice name=a display=a path=/x start=3 error=1 deps= reset=0 "
                           "actions= type=16 state=1 accepts=0 win32=0 specific=0 checkpoint=0 hint=0 pid=0 "
                           "pstart=-1\n"}) {
    // The temporary ofstream truncates and writes, then closes at the end of the statement, before
    // the chmod.
    std::ofstream(path_) << text;
    // Mode 0600 is set so that the file's content, not its permissions, is the only reason for the
    // refusal.
    ASSERT_EQ(::chmod(path_.c_str(), 0600), 0);
    EXPECT_FALSE(load_registry(path_, &loaded, &error)) << text;
    EXPECT_FALSE(error.empty());
    // A failed load leaves `records` empty even though the previous iteration's call used the same
    // vector.
    EXPECT_TRUE(loaded.empty());
  }
}

// A registry is run with the daemon's power: one that someone else could
// have written is not loaded, and nothing of it is used.
TEST_F(RegistryFileTest, ARegistrySomeoneElseCouldHaveWrittenIsRefused) {
  RegistryRecord planted;
  planted.config.name = "planted";
  planted.config.display_name = "planted";
  planted.config.binary_path = "/tmp/planted";
  planted.config.start_type = kStartAuto;
  // Each case spoils a freshly saved private registry in one way and names a phrase that the
  // refusal message must contain.
  const struct {
    const char* what;
    std::function<void(const std::string&)> spoil;
    const char* refusal;
  } cases[] = {
      {"open to others", [](const std::string& p) { ::chmod(p.c_str(), 0644); }, "open to group or others (mode 0644)"},
      {"open to the group", [](const std::string& p) { ::chmod(p.c_str(), 0660); }, "open to group or others"},
      {"of another user",
       [](const std::string& p) {
         // Changing the owner needs root; the gid of -1 leaves the group as it is.
         if (::chown(p.c_str(), 65534, static_cast<gid_t>(-1)) != 0) ADD_FAILURE() << "chown";
       },
       "belongs to uid 65534"},
      {"a symbolic link to a private file",
       [](const std::string& p) {
         ::rename(p.c_str(), (p + ".real").c_str());
         // The real file keeps mode 0600 and the daemon's owner, so only the link itself can cause
         // the refusal.
         if (::symlink((p + ".real").c_str(), p.c_str()) != 0) ADD_FAILURE() << "symlink";
       },
       "is a symbolic link"},
  };
  for (const auto& c : cases) {
    // Without root the chown case cannot be arranged, so it is skipped rather than reported as a
    // failure.
    if (::geteuid() != 0 && std::string(c.what) == "of another user") continue;
    ASSERT_TRUE(save_registry(path_, {planted}));
    c.spoil(path_);
    std::vector<RegistryRecord> loaded;
    std::string error;
    EXPECT_FALSE(load_registry(path_, &loaded, &error)) << c.what;
    // The check is a substring match, so the message may carry more text (such as the path) around
    // the phrase.
    EXPECT_NE(error.find(c.refusal), std::string::npos) << c.what << ": " << error;
    EXPECT_TRUE(loaded.empty()) << c.what;
    ::unlink(path_.c_str());
    ::unlink((path_ + ".real").c_str());
  }
}

// An interrupted write leaves its temporary file; the next write replaces
// it, and never writes through a link planted in its place.
TEST_F(RegistryFileTest, TheTemporaryFileIsCreatedAfresh) {
  const std::string target = path_ + ".target";
  std::ofstream(target) << "untouched\n";
  // A dangling-free link at the temporary path points at another file; a write that opened `.tmp`
  // without creating it afresh would overwrite `target`.
  ASSERT_EQ(::symlink(target.c_str(), (path_ + ".tmp").c_str()), 0);
  RegistryRecord r;
  r.config.name = "svc";
  r.config.display_name = "svc";
  r.config.binary_path = "/opt/svc";
  ASSERT_TRUE(save_registry(path_, {r}));
  std::ifstream in(target);
  std::string line;
  std::getline(in, line);
  // The target's first line still reading "untouched" shows the save did not write through the
  // link.
  EXPECT_EQ(line, "untouched");
  std::vector<RegistryRecord> loaded;
  std::string error;
  // The registry itself must still have been written, despite the link at `.tmp`.
  ASSERT_TRUE(load_registry(path_, &loaded, &error)) << error;
  ASSERT_EQ(loaded.size(), 1u);
  ::unlink(target.c_str());
}

}  // namespace zursvcd
