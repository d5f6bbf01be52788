/*
 * Checks st_share_memory_server against four states of its path: nothing there, an old file, a
 * link to another file and a link to nowhere. Each case runs in its own subdirectory named after
 * the case. The umask is cleared for the whole loop, so the modes read back are exactly the ones
 * the server asked for. Mapped cases check the modes, the 8-byte size and that cerrar removes the
 * file. Refused cases check the logged error, the -1 from cerrar and that the link and its target
 * are left untouched.
 */
#include "agent/local/st_share_memory_server.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "agent/host/host_test_support.h"

namespace {

namespace fs = std::filesystem;

class SharedMemoryFile : public host_test::WorkStateFixture {
 protected:
  SharedMemoryFile() : WorkStateFixture("shm", 100) {}
};

unsigned mode_of(const fs::path& path) {
  struct stat info {};
  // lstat reads the link itself, not its target. A missing path gives 0.
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST_F(SharedMemoryFile, IsCreatedPrivateAndExclusivelyAndALinkIsRefused) {
  enum class Left { nothing, old_file, link_to_file, dangling_link };
  const struct {
    const char* name;
    Left left;
    bool mapped;
  } cases[] = {
      {"first run", Left::nothing, true},
      {"a file left by an earlier run", Left::old_file, true},
      {"a link to another file", Left::link_to_file, false},
      {"a link to nowhere", Left::dangling_link, false},
  };
  // With umask 0 the requested 0750 and 0600 appear unmasked. The old mask is put back after the
  // loop.
  const mode_t saved_mask = ::umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path data = fs::path(dir()) / c.name / "data";
    const fs::path file = data / "sesiones.dat";
    const fs::path victim = fs::path(dir()) / c.name / "ajeno";
    // Only the instance root is made. In the first-run case the server must create "data" itself,
    // which is why its 0750 mode is checked only there.
    fs::create_directories(data.parent_path());  // the instance root
    if (c.left != Left::nothing) fs::create_directories(data);
    if (c.left == Left::old_file) std::ofstream(file) << "viejo";
    if (c.left == Left::link_to_file) std::ofstream(victim) << "no tocar";
    // For the dangling case the victim is never written, so the link points at nothing; the later
    // check shows that the server did not create the target through the link.
    if (c.left == Left::link_to_file || c.left == Left::dangling_link) fs::create_symlink(victim, file);

    QOLZUR::st_share_memory_server server(file.string());
    EXPECT_EQ(server.mapped(), c.mapped);
    if (c.mapped) {
      if (c.left == Left::nothing) {
        EXPECT_EQ(mode_of(data), 0750u);
      }
      EXPECT_EQ(mode_of(file), 0600u);
      EXPECT_EQ(fs::file_size(file), 8u);
      EXPECT_EQ(server.cerrar(), 0);
      EXPECT_FALSE(fs::exists(file));
    } else {
      EXPECT_TRUE(logged("ERROR: share-memory " + file.string() + " es un enlace simbolico: no se sigue"));
      // cerrar on a refused link returns -1 and does not touch the link.
      EXPECT_EQ(server.cerrar(), -1);
      EXPECT_TRUE(fs::is_symlink(file)) << "the link is left alone";
      if (c.left == Left::link_to_file) {
        EXPECT_EQ(host_test::read_text(victim.string()), "no tocar");
      } else {
        EXPECT_FALSE(fs::exists(victim));
      }
    }
  }
  ::umask(saved_mask);
}

}  // namespace
