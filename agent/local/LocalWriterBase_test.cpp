// The session start and end that both local writers share, run once with each
// writer kind; the socket options are the one start step where they differ.
#include "agent/local/LocalWriterBase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/local/LocalWriter.h"
#include "agent/local/LocalWriterFix.h"
#include "agent/local/local_test_support.h"
#include "agent/relay/test_records.h"

namespace {

using local_test::Bytes;
using local_test::FakeHostSide;
using local_test::LoopbackPair;

// Plain writer kind: the names its log lines carry, and whether open writes the socket-option
// line.
struct PlainKind {
  using Writer = LocalWriter;
  static constexpr const char* kWriter = "LocalWriter";
  static constexpr const char* kReader = "LocalReader";
  static constexpr bool kSocketOptions = true;
};

// FIX writer kind. kSocketOptions is false, so no SO_RCVBUF line is expected from its open.
struct FixKind {
  using Writer = LocalWriterFix;
  static constexpr const char* kWriter = "LocalWriterFix";
  static constexpr const char* kReader = "LocalReaderFix";
  static constexpr bool kSocketOptions = false;
};

// A writer of `Kind` on the server end of a loopback pair, with a fake host
// writer behind it.
template <typename Kind>
class Session {
 public:
  // Role 3, index 1. The fake host serves as both the host connection and the host queue, and no
  // acceptor queue is given.
  explicit Session(SharedSettings settings)
      : writer(3, &host, &host, 1, 0, std::move(settings), nullptr, false), pair(writer.peer()) {}
  // detener joins the writer's thread, so the writer is never destroyed while that thread runs.
  ~Session() { writer.detener(); }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool open() { return pair.ok && writer.open(nullptr) == 0; }
  void put(const Bytes& data, int type = ACE_Message_Block::MB_DATA) {
    ASSERT_EQ(enqueue(writer.getMsgQueue(), make_block(type, data.data(), data.size()), nullptr), 0);
  }

  FakeHostSide host;
  typename Kind::Writer writer;  // before the pair: it accepts into the writer's stream
  LoopbackPair pair;
};

template <typename Kind>
class LocalWriterSessionTest : public local_test::LocalFixture {
 protected:
  void SetUp() override {
    LocalFixture::SetUp();
    configure();
  }
};

using Kinds = ::testing::Types<PlainKind, FixKind>;
TYPED_TEST_SUITE(LocalWriterSessionTest, Kinds);

TYPED_TEST(LocalWriterSessionTest, OpenNamesTheSessionAfterTheClientPortAndStartsItsReader) {
  Session<TypeParam> s(this->settings());
  ASSERT_TRUE(s.open());
  const int id = s.writer.id();
  EXPECT_NE(id, 0);
  EXPECT_EQ(s.host.assigned_id, id) << "the host writer gets the same id";
  const std::string nombre = TypeParam::kWriter + std::to_string(id);
  EXPECT_EQ(s.writer.nombre(), nombre);
  // The reader's name carries the port too. Example: port 40000 gives
  // "LocalWriter40000::LocalReader40000=>QUEUES=".
  EXPECT_TRUE(this->logged(nombre + "::" + TypeParam::kReader + std::to_string(id) + "=>QUEUES="));
  EXPECT_EQ(this->log_text().find("::open()=>SO_RCVBUF=") != std::string::npos, TypeParam::kSocketOptions)
      << "only plain clients get the socket options";
}

TYPED_TEST(LocalWriterSessionTest, HangUpEndsTheSessionAndTheReaderTellsTheHostWriter) {
  Session<TypeParam> s(this->settings());
  ASSERT_TRUE(s.open());
  const Bytes record = test_records::record(60, 11);
  s.put(record);
  EXPECT_EQ(s.pair.receive(record.size()), record) << "a record goes to the client as it came";

  // An empty MB_HANGUP block makes svc leave its loop and end the thread, which closes the socket,
  // and the client end then sees the end of the stream.
  s.put(Bytes{}, ACE_Message_Block::MB_HANGUP);
  EXPECT_TRUE(s.pair.sees_end());
  std::vector<Bytes> data;
  EXPECT_TRUE(s.host.take_until_hangup(data));
  EXPECT_TRUE(s.host.reader_error) << "READERERROR before the hang-up while the host side is ready";
  EXPECT_TRUE(local_test::eventually([&] { return s.writer.finished(); }));
}

TYPED_TEST(LocalWriterSessionTest, WriterWithoutHostSideRefusesToOpen) {
  // Default-constructed, so it has no host side, and open fails before it uses its unconnected
  // socket.
  typename TypeParam::Writer lone;
  EXPECT_EQ(lone.open(nullptr), -1);
}

}  // namespace
