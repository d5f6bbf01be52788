// Which state directories, registries and service programs the daemon
// trusts: built in a private folder, with files of another user where the
// test runs as root.
#include "tools/zursvcd/trusted_paths.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>

namespace zursvcd {
namespace {

// Any uid other than root's would serve here; several expected refusals quote 65534, so changing
// this value means changing those texts too.
constexpr uid_t kNobody = 65534;

// The cases' builders use its helpers, so they are public.
class TrustedPathsTest : public ::testing::Test {
 public:
  // A fresh private folder for each case.
  void make_base() {
    // mkdtemp rewrites the trailing XXXXXX in place through data(), so tmpl ends up holding the
    // created folder's name.
    std::string tmpl = ::testing::TempDir() + "trusted_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    base_ = tmpl;
    // mkdtemp creates the folder as 0700; 0755 still leaves it closed to writes by group and
    // others, so the walk passes through it and each verdict depends only on what the case builds
    // inside.
    ASSERT_EQ(::chmod(base_.c_str(), 0755), 0);
  }
  void remove_base() {
    const std::string cmd = "rm -rf '" + base_ + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  // Creates with 0700 first so the folder is never open between mkdir and the final chmod; a gid
  // of -1 leaves the group unchanged.
  std::string dir(const std::string& name, mode_t mode, uid_t owner = ::geteuid()) {
    const std::string path = base_ + "/" + name;
    EXPECT_EQ(::mkdir(path.c_str(), 0700), 0) << path;
    EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;  // after chown, which may clear set-id bits
    return path;
  }
  std::string file(const std::string& name, mode_t mode, uid_t owner = ::geteuid()) {
    const std::string path = base_ + "/" + name;
    // The temporary stream creates or truncates the file and closes it at the end of this
    // statement, before chown and chmod act on it.
    std::ofstream(path) << "#!/bin/sh\n";
    EXPECT_EQ(::chown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
    EXPECT_EQ(::chmod(path.c_str(), mode), 0) << path;
    return path;
  }
  // The target may not exist yet, so a link can be made before the thing it names, as the loop
  // case does.
  std::string link(const std::string& name, const std::string& target, uid_t owner = ::geteuid()) {
    const std::string path = base_ + "/" + name;
    EXPECT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
    // lchown gives the link itself, not its target, to `owner`, which is the ownership the walk
    // checks inside a sticky folder.
    EXPECT_EQ(::lchown(path.c_str(), owner, static_cast<gid_t>(-1)), 0) << path;
    return path;
  }
  // Giving files to kNobody needs root; as root, entries left to the default owner belong to uid
  // 0, which every check trusts.
  bool root() const { return ::geteuid() == 0; }

  std::string base_;
};

struct Case {
  const char* what;
  std::function<std::string(TrustedPathsTest&)> make;  // the path to check
  const char* refusal;                                 // "" when accepted, else a part of the reason
};

// With `me` as root, owner and the always-trusted root coincide, so only kNobody stands for an
// untrusted user here.
TEST_F(TrustedPathsTest, StateDirectories) {
  if (!root()) GTEST_SKIP() << "needs root to give files to another user";
  const uid_t me = ::geteuid();
  const Case cases[] = {
      {"private", [](TrustedPathsTest& t) { return t.dir("s", 0700); }, ""},
      {"reachable by name", [](TrustedPathsTest& t) { return t.dir("s", 0711); }, ""},
      {"readable by others", [](TrustedPathsTest& t) { return t.dir("s", 0755); }, ""},
      {"of another user", [](TrustedPathsTest& t) { return t.dir("s", 0700, kNobody); }, "belongs to uid 65534"},
      {"group-writable", [](TrustedPathsTest& t) { return t.dir("s", 0770); }, "writable by its group (mode 0770)"},
      {"writable by others", [](TrustedPathsTest& t) { return t.dir("s", 0703); }, "writable by others (mode 0703)"},
      {"sticky but open", [](TrustedPathsTest& t) { return t.dir("s", 01777); }, "writable by others"},
      {"symbolic link to a good one", [](TrustedPathsTest& t) { return t.link("s", t.dir("real", 0700)); },
       "is a symbolic link"},
      {"a file", [](TrustedPathsTest& t) { return t.file("s", 0600); }, "is not a directory"},
      {"below a folder others may write",
       [](TrustedPathsTest& t) {
         // base/open is 0777 without the sticky bit, so the walk refuses at that folder before it
         // reaches s.
         t.dir("open", 0777);
         return t.dir("open/s", 0700);
       },
       "open is writable by others"},
      {"below a sticky folder others may write",
       [](TrustedPathsTest& t) {
         // A sticky folder open to all passes because s belongs to a trusted user; the directory
         // itself is still refused with 01777, as the "sticky but open" case shows.
         t.dir("tmp", 01777);
         return t.dir("tmp/s", 0700);
       },
       ""},
      {"below a folder of another user",
       [](TrustedPathsTest& t) {
         // A folder owned by an untrusted user is refused even at 0755, because its owner may
         // change what it holds.
         t.dir("theirs", 0755, kNobody);
         return t.dir("theirs/s", 0700);
       },
       "theirs belongs to uid 65534"},
      {"through a link below",
       [](TrustedPathsTest& t) {
         t.dir("real", 0755);
         t.dir("real/s", 0700);
         // The absolute target restarts the walk from /, and alias itself belongs to root in the
         // closed base, so it may be followed.
         t.link("alias", t.base_ + "/real");
         return t.base_ + "/alias/s";
       },
       ""},
      {"missing", [](TrustedPathsTest& t) { return t.base_ + "/none"; }, "cannot examine"},
      {"relative", [](TrustedPathsTest&) { return std::string("state"); }, "not an absolute path"},
  };
  for (const auto& c : cases) {
    make_base();
    const std::string path = c.make(*this);
    const std::string why = check_state_directory(path, me);
    // An empty refusal means accepted; otherwise the refusal only has to occur somewhere in the
    // reason, so the temporary folder's prefix never matters.
    if (*c.refusal == '\0') {
      EXPECT_EQ(why, "") << c.what;
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.what << ": " << why;
    }
    remove_base();
  }
}

TEST_F(TrustedPathsTest, RegistryFiles) {
  if (!root()) GTEST_SKIP() << "needs root to give files to another user";
  const Case cases[] = {
      {"private", [](TrustedPathsTest& t) { return t.file("registry", 0600); }, ""},
      {"readable by the group", [](TrustedPathsTest& t) { return t.file("registry", 0640); },
       "open to group or others (mode 0640)"},
      {"readable by others", [](TrustedPathsTest& t) { return t.file("registry", 0604); }, "open to group or others"},
      {"of another user", [](TrustedPathsTest& t) { return t.file("registry", 0600, kNobody); },
       "belongs to uid 65534"},
      {"a folder", [](TrustedPathsTest& t) { return t.dir("registry", 0700); }, "not a regular file"},
  };
  for (const auto& c : cases) {
    make_base();
    const std::string path = c.make(*this);
    // A folder opens read-only as well, so the "a folder" case reaches fstat and is refused as not
    // a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << c.what;
    // The descriptor is closed right after the check, before the expectations, so a failing case
    // does not leave it open.
    const std::string why = check_registry_file(fd, path, ::geteuid());
    ::close(fd);
    if (*c.refusal == '\0') {
      EXPECT_EQ(why, "") << c.what;
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.what << ": " << why;
    }
    remove_base();
  }
}

TEST_F(TrustedPathsTest, ServicePrograms) {
  if (!root()) GTEST_SKIP() << "needs root to give files to another user";
  struct ProgramCase {
    const char* what;
    std::function<std::string(TrustedPathsTest&)> make;
    std::vector<uid_t> trusted;
    const char* refusal;
  };
  // Root is trusted whether or not it is listed; with_nobody additionally trusts kNobody, which
  // turns the same build as "program of another user" into an accepted one.
  const std::vector<uid_t> root_only = {0};
  const std::vector<uid_t> with_nobody = {0, kNobody};
  const ProgramCase cases[] = {
      {"root's program in root's folders",
       [](TrustedPathsTest& t) {
         t.dir("bin", 0755);
         return t.file("bin/svc", 0755);
       },
       root_only, ""},
      {"program writable by others",
       [](TrustedPathsTest& t) {
         t.dir("bin", 0755);
         return t.file("bin/svc", 0757);
       },
       root_only, "svc is writable by others (mode 0757)"},
      {"program writable by its group",
       [](TrustedPathsTest& t) {
         t.dir("bin", 0755);
         return t.file("bin/svc", 0775);
       },
       root_only, "writable by its group"},
      {"program of another user",
       [](TrustedPathsTest& t) {
         t.dir("bin", 0755);
         return t.file("bin/svc", 0755, kNobody);
       },
       root_only, "svc belongs to uid 65534"},
      {"program of the service's own user",
       [](TrustedPathsTest& t) {
         t.dir("bin", 0755);
         return t.file("bin/svc", 0755, kNobody);
       },
       with_nobody, ""},
      {"folder writable by others",
       [](TrustedPathsTest& t) {
         t.dir("bin", 0777);
         return t.file("bin/svc", 0755);
       },
       root_only, "bin is writable by others (mode 0777)"},
      {"folder of another user",
       [](TrustedPathsTest& t) {
         t.dir("bin", 0755, kNobody);
         return t.file("bin/svc", 0755);
       },
       root_only, "bin belongs to uid 65534"},
      {"link to a safe program",
       [](TrustedPathsTest& t) {
         t.dir("bin", 0755);
         t.dir("real", 0755);
         t.file("real/svc", 0755);
         // The walk resolves this relative target from base/bin: ".." returns to base, then real
         // and svc are walked and checked as usual.
         return t.link("bin/svc", "../real/svc");
       },
       root_only, ""},
      {"link to a program in an open folder",
       [](TrustedPathsTest& t) {
         t.dir("bin", 0755);
         t.dir("open", 0777);
         t.file("open/svc", 0755);
         // The link is fine, but following its absolute target reaches base/open, which is 0777
         // and not sticky.
         return t.link("bin/svc", t.base_ + "/open/svc");
       },
       root_only, "open is writable by others"},
      {"link another user planted in a sticky folder",
       [](TrustedPathsTest& t) {
         t.dir("tmp", 01777);
         t.dir("real", 0755);
         t.file("real/svc", 0755);
         // In the sticky tmp the link's owner decides: kNobody owns it, so the walk refuses at the
         // link before following it, whatever it points to.
         return t.link("tmp/svc", t.base_ + "/real/svc", kNobody);
       },
       root_only, "svc belongs to uid 65534 in"},
      {"root's program in a sticky folder",
       [](TrustedPathsTest& t) {
         t.dir("tmp", 01777);
         return t.file("tmp/svc", 0755);
       },
       root_only, ""},
      {"a folder", [](TrustedPathsTest& t) { return t.dir("bin", 0755); }, root_only, "is not a regular file"},
      {"missing", [](TrustedPathsTest& t) { return t.base_ + "/none"; }, root_only, "cannot examine"},
      {"link loop",
       [](TrustedPathsTest& t) {
         // a and b point at each other; each follow counts, and the walk refuses once the count
         // passes 40.
         t.link("a", t.base_ + "/b");
         return t.link("b", t.base_ + "/a");
       },
       root_only, "too many symbolic links"},
  };
  // Each case gets a fresh base, so names such as bin and real can be reused from case to case.
  for (const auto& c : cases) {
    make_base();
    const std::string path = c.make(*this);
    const std::string why = check_executable(path, c.trusted);
    if (*c.refusal == '\0') {
      EXPECT_EQ(why, "") << c.what;
    } else {
      EXPECT_NE(why.find(c.refusal), std::string::npos) << c.what << ": " << why;
    }
    remove_base();
  }
}

}  // namespace
}  // namespace zursvcd
