// The host reader on a loopback socket pair: the test writes the host's side
// in chosen pieces and reads what reaches the local writer's queue.
#include "agent/host/ReaderHost.h"

#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <gtest/gtest.h>

#include "agent/codec/Compresion_Pool.h"
#include "agent/host/host_test_support.h"
#include "agent/relay/block_packing.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/test_records.h"
#include "libqol-1.0/text_utils.h"

namespace {

using host_test::FakeLocalQueue;
using host_test::record;

// The heartbeat record as a string, so tests can concatenate it between data records.
const std::string kHeartbeat(reinterpret_cast<const char*>(record_layout::kHeartbeat), record_layout::kHeartbeatSize);

class ReaderHostTest : public host_test::HostFixture {
 protected:
  void SetUp() override {
    host_test::HostFixture::SetUp();
    // Id 7 names the default reader "ReaderHost7", which the heartbeat test looks for in the log.
    configure(9);
    open_session(7);
  }
  void TearDown() override {
    close_session();
    host_test::HostFixture::TearDown();
  }

  // A connection and a running reader named after `id`.
  void open_session(int id) {
    // Port 0 lets the system pick a free loopback port. The connected pair gives the reader
    // agent_side_ and leaves host_side_ for the test to play the host.
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
    ASSERT_EQ(listener_.open(any, 1), 0);
    ACE_INET_Addr bound;
    listener_.get_local_addr(bound);
    ASSERT_EQ(ACE_SOCK_Connector().connect(agent_side_, bound), 0);
    ASSERT_EQ(listener_.accept(host_side_), 0);
    // No connection object is passed, and the session state is the fixture's own, so tests can
    // inspect what the reader changes in it.
    reader_ = std::make_unique<ReaderHost>(settings(), &agent_side_, &local_, &writer_queue_, nullptr, &session_);
    reader_->set_id(id);
    // Started with an empty channel key.
    ASSERT_EQ(reader_->iniciar(nullptr, 0), 0);
  }
  void close_session() {
    // Closing the host side first makes the reader's read see the end. The detener that follows
    // then joins a thread that is already finishing.
    host_side_.close();
    if (reader_) reader_->detener();
    reader_.reset();
    agent_side_.close();
    listener_.close();
    // Emptied so that the next session opened by the same test starts with nothing left in the
    // writer queue.
    writer_queue_.flush();
  }

  // Writes each piece as its own send, with a pause so that each is read alone.
  void send_pieces(const std::vector<std::string>& pieces) {
    for (const std::string& p : pieces) {
      ASSERT_EQ(host_side_.send_n(p.data(), p.size()), static_cast<ssize_t>(p.size()));
      // The 150 ms pause lets the reader consume each piece before the next arrives, so pieces are
      // not merged into one read.
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
  }

  std::vector<std::string> take(size_t count) {
    std::vector<std::string> got;
    FakeLocalQueue::Item item;
    while (got.size() < count && local_.take(item, std::chrono::seconds(3))) got.push_back(item.bytes);
    return got;
  }

  ACE_SOCK_Acceptor listener_;
  ACE_SOCK_Stream agent_side_, host_side_;
  FakeLocalQueue local_;
  message_queue writer_queue_;
  relay::SessionState session_;
  std::unique_ptr<ReaderHost> reader_;
};

TEST_F(ReaderHostTest, AnswerSplitOverReadsIsStillTheAnswer) {
  const std::string a = host_test::answer_record("N");
  // The first read holds only 5 bytes, so the answer is recognised only after the rest is joined
  // to it.
  send_pieces({a.substr(0, 5), a.substr(5)});
  EXPECT_EQ(take(1), std::vector<std::string>{a});
  EXPECT_TRUE(session_.respuesta_msj7);
  EXPECT_EQ(host_test::read_text("BEX.id"), "0000000042");
}

TEST_F(ReaderHostTest, HeartbeatAtARecordBoundaryIsDroppedAndTheRestKept) {
  const std::string r1 = record("AFIRST RECORD OF THE HOST .....");
  const std::string r2 = record("BSECOND RECORD OF THE HOST ....");
  // All three travel in one send, so the heartbeat is dropped from the middle of a single read.
  send_pieces({r1 + kHeartbeat + r2});
  EXPECT_EQ(take(2), (std::vector<std::string>{r1, r2}));
  EXPECT_TRUE(logged("ReaderHost7::svc()=>Respuesta al latido"));
}

TEST_F(ReaderHostTest, RecordsCutAcrossReadsArriveWhole) {
  const std::string r1 = record("AFIRST RECORD OF THE HOST .....");
  const std::string r2 = record("BSECOND RECORD OF THE HOST ....");
  const std::string r3 = record("CTHIRD RECORD, SENT IN TWO PIECES");
  // The third record is cut after 10 bytes and must wait for the third read to be forwarded whole.
  send_pieces({kHeartbeat, r1 + r2 + r3.substr(0, 10), r3.substr(10)});
  EXPECT_EQ(take(3), (std::vector<std::string>{r1, r2, r3}));
}

TEST_F(ReaderHostTest, WholeShortRecordsGoAtOnceAndOnlyIncompleteOnesWait) {
  for (const test_records::CutCase& c : test_records::short_record_cases()) {
    SCOPED_TRACE(c.what);
    for (const test_records::CutStep& step : c.steps) {
      send_pieces({test_records::text(step.piece)});
      std::vector<std::string> forwarded;
      for (const test_records::Bytes& r : step.forwarded) forwarded.push_back(test_records::text(r));
      EXPECT_EQ(take(forwarded.size()), forwarded);
      FakeLocalQueue::Item item;
      // After each step the queue must stay empty for 100 ms, proving that incomplete tails are
      // held back.
      EXPECT_FALSE(local_.take(item, std::chrono::milliseconds(100))) << "nothing else yet";
    }
  }
}

// A block of the host's own kind that cannot be unpacked ends the session
// with the line that says why; nothing of it reaches the local writer.
TEST_F(ReaderHostTest, Kind3BlocksThatCannotBeUnpackedEndTheSession) {
  Compresion_Pool compresion;
  auto compressed = [&](const std::string& plain) {
    int len = static_cast<int>(plain.size());
    // len goes in as the plain size and is used afterwards as the length of the compressed output.
    auto out = compresion.compressor().comprimir(plain.data(), len, '1');
    return std::string(out.get(), static_cast<size_t>(len));
  };
  auto kind3 = [](const std::string& payload) {
    unsigned char header[record_layout::kHeaderSize];
    block_packing::block_header(payload.size(), record_layout::kBlockFromHost, header);
    return std::string(reinterpret_cast<const char*>(header), sizeof header) + payload;
  };
  std::string many;
  while (many.size() <= 50000) many += record("AA RECORD THAT REPEATS ITSELF ......");
  struct Case {
    const char* what;
    std::string block;
    bool ciphered_session;
    const char* line;  // after the reader's name
  } cases[] = {
      {"damaged payload", kind3(std::string(40, 'U')), false, "::Svc() ERROR EN DESCOMPRESION\n"},
      {"a heartbeat for payload", kind3(kHeartbeat), false, "::Svc() ERROR EN DESCOMPRESION\n"},
      {"more than MMAX once decompressed", kind3(compressed(many)), false,
       "::Svc() ERROR EN DESCOMPRESION LARGO EXCESIVO 50000"},
      {"not enciphered in a ciphered session", kind3(std::string(37, 'U')), true, "::Svc() ERROR EN DESENCRIPCION"},
  };
  // Each case reopens the session under a new id (21, 22 and so on), so its expected log line
  // cannot match an earlier case's.
  int id = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    close_session();
    // Set before open_session, so the new reader sees the ciphered state from its first record.
    session_.encriptar = c.ciphered_session;
    if (c.ciphered_session) {
      std::array<uint8_t, 32> key{};
      key.fill(0x5A);
      session_.set_session_key(key);
    }
    open_session(++id);
    send_pieces({c.block});
    std::vector<std::string> data;
    // The reader must hang up the local writer without having forwarded any of the block.
    EXPECT_TRUE(local_.take_until_hangup(data));
    EXPECT_TRUE(data.empty());
    EXPECT_TRUE(logged("ReaderHost" + std::to_string(id) + c.line));
  }
}

TEST_F(ReaderHostTest, HostClosingHangsUpTheLocalWriter) {
  // Closing before any data makes the reader's first read report a disconnection.
  host_side_.close();
  std::vector<std::string> data;
  EXPECT_TRUE(local_.take_until_hangup(data));
  EXPECT_TRUE(data.empty());
  // inicializado is set once the read loop has ended, which may lag the hang-up slightly, hence
  // the polling.
  EXPECT_TRUE(host_test::eventually([&] { return reader_->inicializado(); }));
}

}  // namespace

// The answer one session's host gives belongs to that session only: another
// session's state keeps packing and enciphering as before its own answer.
TEST_F(ReaderHostTest, AnswerChangesOnlyItsOwnSession) {
  // A second session state that no reader touches; it must keep its defaults after the answer.
  relay::SessionState other;
  const std::string a = host_test::answer_record("S");
  load_secrets();
  send_pieces({a});
  EXPECT_EQ(take(1), std::vector<std::string>{a});
  EXPECT_TRUE(session_.respuesta_msj7);
  // With secrets loaded, the "S" answer turns on enciphering and defines a key in this session
  // only.
  EXPECT_TRUE(session_.encriptar);
  EXPECT_TRUE(session_.key_defined());
  EXPECT_FALSE(other.respuesta_msj7);
  EXPECT_FALSE(other.encriptar);
  EXPECT_FALSE(other.key_defined());
}
