/*
 * Checks host_session against fixed examples: the presentation's layout, length digits and version
 * cut, recognising and reading the answer, and BEX.id. The file tests run in the fixture's
 * temporary current directory and read the fixture's log back. They cover a missing, short, long
 * or empty file, a directory or link in its place, and the owner-only mode. Replacement file calls
 * reach the refused-open path, and the last test shows the session key depends on loaded secrets.
 */
#include "agent/host/host_session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "agent/codec/session_key.h"
#include "agent/host/host_test_support.h"
#include "libqol-1.0/text_utils.h"

namespace {

using host_test::answer_record;
using host_test::HostFixture;

TEST(Presentation, LayoutOfTheDocumentedExample) {
  const std::string msg = host_session::build_presentation("1234", "241231235958", "V", "0000000042");
  const std::string body = "123400241231235958000000007SST;V;0000000042;";
  char digits[8];
  // The four length digits count themselves and the body but not the final ".", hence body.size()
  // + 4.
  std::snprintf(digits, sizeof digits, "%04d", static_cast<int>(body.size() + 4));
  EXPECT_EQ(msg, std::string(digits) + body + ".");
  // The invariant for any message: its first four digits equal its size minus the trailing ".".
  EXPECT_EQ(std::atoi(msg.substr(0, 4).c_str()), static_cast<int>(msg.size()) - 1);
}

TEST(Presentation, ShortAgentCodeIsRightAligned) {
  const char code[4] = {'1', '2', '\0', '\0'};
  // Bytes 4..7 are the agent code field, padded on the left with spaces.
  EXPECT_EQ(host_session::build_presentation(code, "241231235958", "V", "0000000001").substr(4, 4), "  12");
}

TEST(Presentation, LongVersionTextStillFitsTheBuffer) {
  const std::string msg = host_session::build_presentation("1234", "241231235958", std::string(900, 'v'), "0000000042");
  // 900 bytes of version text exceed the room, so the message is 498 bytes plus "." and still
  // leaves a byte for a NUL in the 500-byte buffer.
  EXPECT_LE(msg.size(), host_session::kPresentationBufferSize - 1);
  // Only the version is cut; the 13-byte ending of session number, ";" and "." is whole.
  EXPECT_EQ(msg.substr(msg.size() - 13), ";0000000042;.");
  EXPECT_EQ(std::atoi(msg.substr(0, 4).c_str()), static_cast<int>(msg.size()) - 1);
}

TEST(PresentationAnswer, RecognisedOnlyWhenWholeAndLongEnough) {
  struct Case {
    const char* name;
    size_t size;
    const char* type;
    bool expected;
  } cases[] = {
      {"full answer", 60, "0007", true},
      {"exactly 42 bytes", 42, "0007", true},
      {"41 bytes: the flag is missing", 41, "0007", false},
      {"31 bytes", 31, "0007", false},
      {"another message type", 60, "0008", false},
  };
  for (const Case& c : cases) {
    // The record is always built 60 bytes long and only the size passed varies, so the 41- and
    // 31-byte cases fail on the size test alone, not on their contents.
    const std::string bytes = answer_record("S", 60, c.type);
    EXPECT_EQ(host_session::is_presentation_answer(reinterpret_cast<const unsigned char*>(bytes.data()), c.size),
              c.expected)
        << c.name;
  }
}

TEST(PresentationAnswer, FieldsAreReadFromTheirOffsets) {
  const std::string bytes = answer_record("S");
  const auto a = host_session::parse_presentation_answer(reinterpret_cast<const unsigned char*>(bytes.data()));
  // answer_record places session "0000000042" at 31 and date "241231" at 10; flag "S" means
  // encryption and "N" does not.
  EXPECT_EQ(a.session_number, "0000000042");
  EXPECT_EQ(a.date, "241231");
  EXPECT_TRUE(a.encrypt());
  const std::string plain = answer_record("N");
  EXPECT_FALSE(host_session::parse_presentation_answer(reinterpret_cast<const unsigned char*>(plain.data())).encrypt());
}

class SessionFile : public HostFixture {};

TEST_F(SessionFile, ReadCases) {
  struct Case {
    const char* name;
    const char* content;  // null: no file
    bool directory;
    std::string expected;
    const char* line;
  } cases[] = {
      {"missing file", nullptr, false, "0000000000", "ERROR:: apertura BEX.id 2"},
      {"ten digits", "0000000077", false, "0000000077", nullptr},
      {"longer file: ten bytes", "00000000771234", false, "0000000077", nullptr},
      {"short file kept as read", "42", false, "42", nullptr},
      {"empty file", "", false, "0000000000", nullptr},
      {"a directory is not opened", nullptr, true, "0000000000", "ERROR:: apertura BEX.id 21"},
  };
  for (const Case& c : cases) {
    // remove_all also clears a directory left by the previous case.
    std::filesystem::remove_all("BEX.id");
    // The temporary stream writes the text and closes the file before the read.
    if (c.content) std::ofstream("BEX.id") << c.content;
    if (c.directory) std::filesystem::create_directory("BEX.id");
    EXPECT_EQ(host_session::read_session_file("WriterHost7", st_wrk::instance().log), c.expected) << c.name;
    if (c.line) {
      // The case's errno closes the line, so the expectation also checks the logged error number.
      EXPECT_TRUE(logged(std::string("WriterHost7::iniciar()=>") + c.line)) << c.name;
    }
  }
}

TEST_F(SessionFile, WriteReplacesTheNumber) {
  std::ofstream("BEX.id") << "0000000001";
  EXPECT_EQ(host_session::write_session_file("ReaderHost7", "0000000042", st_wrk::instance().log), 0);
  EXPECT_EQ(host_test::read_text("BEX.id"), "0000000042");
}

TEST_F(SessionFile, UnwritableFileLetsTheSessionGoOn) {
  std::filesystem::create_directory("BEX.id");
  EXPECT_EQ(host_session::write_session_file("ReaderHost7", "0000000042", st_wrk::instance().log), 0);
  EXPECT_TRUE(logged("ReaderHost7::svc()=>ERROR: 21 Abriendo el archivo BEX.id"));
  EXPECT_TRUE(logged("ReaderHost7::svc()=>ERROR: 21 Actualizando nro. de sesion en BEX.id"));
}

TEST_F(SessionFile, IsCreatedForTheOwnerOnlyAndNeverThroughALink) {
  enum class Planted { nothing, file, link_to_file, dangling_link };
  const struct {
    const char* name;
    Planted planted;
    const char* read;     // what the host writer reads
    const char* written;  // BEX.id afterwards (null: a link is still there)
  } cases[] = {
      {"new file", Planted::nothing, "0000000000", "0000000042"},
      {"existing file", Planted::file, "0000000001", "0000000042"},
      {"link to another file", Planted::link_to_file, "0000000000", nullptr},
      {"link to nowhere", Planted::dangling_link, "0000000000", nullptr},
  };
  // A zero umask makes the mode checked below the one the code asks for, not one narrowed by the
  // process mask; it is restored after the loop.
  const mode_t saved_mask = ::umask(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all("BEX.id");
    std::filesystem::remove_all("ajeno");
    if (c.planted == Planted::file) {
      std::ofstream("BEX.id") << "0000000001";
      std::filesystem::permissions("BEX.id", std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    if (c.planted == Planted::link_to_file) std::ofstream("ajeno") << "no tocar";
    if (c.planted == Planted::link_to_file || c.planted == Planted::dangling_link) {
      std::filesystem::create_symlink("ajeno", "BEX.id");
    }
    // Through a link the read gets the default, and the write below still returns 0, so the
    // session goes on.
    EXPECT_EQ(host_session::read_session_file("WriterHost7", st_wrk::instance().log), c.read);
    EXPECT_EQ(host_session::write_session_file("ReaderHost7", "0000000042", st_wrk::instance().log), 0);
    if (c.written != nullptr) {
      EXPECT_EQ(host_test::read_text("BEX.id"), c.written);
      struct stat info {};
      // lstat examines BEX.id itself, never a target it might point to.
      ASSERT_EQ(::lstat("BEX.id", &info), 0);
      // Only the permission bits are compared: owner read and write, nothing else.
      EXPECT_EQ(info.st_mode & 07777, 0600u);
    } else {
      EXPECT_TRUE(std::filesystem::is_symlink("BEX.id"));
      EXPECT_TRUE(logged("WriterHost7::iniciar()=>ERROR:: apertura BEX.id 40"));
      EXPECT_TRUE(logged("WriterHost7::iniciar()=>ERROR:: BEX.id es un enlace simbolico: no se sigue"));
      EXPECT_TRUE(logged("ReaderHost7::svc()=>ERROR: 40 Abriendo el archivo BEX.id"));
      EXPECT_TRUE(logged("ReaderHost7::svc()=>ERROR: BEX.id es un enlace simbolico: no se sigue"));
      if (c.planted == Planted::link_to_file) {
        // The file behind the link keeps its text, so nothing was written through the link.
        EXPECT_EQ(host_test::read_text("ajeno"), "no tocar");
      }
      if (c.planted == Planted::dangling_link) {
        // A dangling link's target must not come into being through the write.
        EXPECT_FALSE(std::filesystem::exists("ajeno"));
      }
    }
  }
  ::umask(saved_mask);
  std::filesystem::remove_all("ajeno");
}

// A privileged test process is never refused with EACCES, so the file calls
// are replaced: the first open is refused, the rest follow `reopen_works`.
struct RefusingFiles {
  // Static so the plain function pointers in SessionFileOps can reach them; each loop pass resets
  // them.
  static inline int opens = 0;
  static inline int removes = 0;
  static inline bool reopen_works = true;
  static std::FILE* open(const char* path, const char* mode) {
    // The first open is always refused with EACCES; later opens are refused too unless
    // `reopen_works`.
    if (opens++ == 0 || !reopen_works) {
      errno = EACCES;
      return nullptr;
    }
    return std::fopen(path, mode);
  }
  static int remove(const char* path) {
    ++removes;
    return std::remove(path);
  }
};

TEST_F(SessionFile, RefusedOpenRemovesTheFileAndOpensItAgain) {
  for (const bool reopen_works : {true, false}) {
    std::ofstream("BEX.id") << "0000000001";
    RefusingFiles::opens = 0;
    RefusingFiles::removes = 0;
    RefusingFiles::reopen_works = reopen_works;
    const host_session::SessionFileOps ops{&RefusingFiles::open, &RefusingFiles::remove};
    const int rc = host_session::write_session_file("ReaderHost7", "0000000042", st_wrk::instance().log, ops);
    // Exactly one remove in both outcomes, and the "13" in the lines below is the EACCES set by
    // the refusing open.
    EXPECT_EQ(RefusingFiles::removes, 1);
    EXPECT_TRUE(logged("ReaderHost7::svc()=>ERROR: 13 antes remove BEX.id"));
    EXPECT_TRUE(logged("ReaderHost7::svc()=>ERROR: 13 despues remove BEX.id"));
    if (reopen_works) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(host_test::read_text("BEX.id"), "0000000042");
      EXPECT_TRUE(logged("ReaderHost7::svc()=>: Actualizado nro. de sesion en nuevo BEX.id"));
    } else {
      // A reopen that fails after the remove is the one case that returns -1.
      EXPECT_EQ(rc, -1) << "a failed reopen ends the session";
      EXPECT_TRUE(logged("ReaderHost7::svc()=>ERROR: 13 falla reopen BEX.id"));
    }
  }
}

TEST_F(SessionFile, SessionKeyNeedsTheSecrets) {
  SessionKey key;
  // The fixture's SetUp cleared the secrets, so the first call fails.
  EXPECT_FALSE(host_session::derive_session_key("241231", key));
  load_secrets();
  ASSERT_TRUE(host_session::derive_session_key("241231", key));
  // The key must equal codec::session_key applied to the seed that load_secrets wrote and the
  // answer's date.
  EXPECT_EQ(key, codec::session_key("ABCDEFGHI", "241231"));
}

}  // namespace
