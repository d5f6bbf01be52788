/*
 * Tests the version reader against the Enlace binary from the build, a missing path and a non-ELF
 * file, and tests split_version on a small table.
 */
#include "platform/version_resource.h"

#include <gtest/gtest.h>

#include <fstream>

TEST(VersionResource, ReadsEveryFieldFromTheAgentExecutable) {
  // error starts at -1, so expecting 0 proves the reader wrote it.
  int error = -1;
  auto fields = platform::read_version_resource(ZUR_BINARY_DIR "/Enlace", &error);
  EXPECT_EQ(error, 0);
  for (const char* key : {"CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
                          "OriginalFilename", "ProductName", "ProductVersion"}) {
    EXPECT_FALSE(fields[key].empty()) << key;
  }
  EXPECT_EQ(fields["InternalName"], "Enlace");
  int v[4];
  platform::split_version(fields["ProductVersion"], v);
  EXPECT_GT(v[0] + v[1] + v[2] + v[3], 0);
}

TEST(VersionResource, MissingAndForeignFilesGiveNoFields) {
  // error starts at 0, so EXPECT_NE proves each failure set it.
  int error = 0;
  EXPECT_TRUE(platform::read_version_resource("/nonexistent/file", &error).empty());
  EXPECT_NE(error, 0);
  const std::string path = ::testing::TempDir() + "/not_elf.bin";
  std::ofstream(path) << "plain text, not an executable";
  EXPECT_TRUE(platform::read_version_resource(path, &error).empty());
  EXPECT_NE(error, 0);
}

TEST(VersionResource, SplitVersionTable) {
  struct Case {
    const char* text;
    int want[4];
  } cases[] = {{"1.2.3.4", {1, 2, 3, 4}}, {"10.0", {10, 0, 0, 0}}, {"", {0, 0, 0, 0}}, {"x.7", {0, 7, 0, 0}}};
  // "x.7" shows that a non-numeric part gives 0 without shifting the later parts.
  for (const auto& c : cases) {
    int v[4];
    platform::split_version(c.text, v);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i], c.want[i]) << c.text << " part " << i;
  }
}
