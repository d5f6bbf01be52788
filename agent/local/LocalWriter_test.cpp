#include "agent/local/LocalWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/local/LocalReaderBase.h"
#include "agent/local/local_test_support.h"
#include "agent/relay/block_packing.h"
#include "agent/relay/direct_send.h"
#include "agent/relay/record_batch.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/test_records.h"

namespace {

using local_test::Bytes;
using local_test::FakeHostSide;
using local_test::LoopbackPair;
using namespace std::chrono_literals;

// A LocalWriter whose reader's end the test can see.
class ObservedLocalWriter : public LocalWriter {
 public:
  using LocalWriter::LocalWriter;
  bool reader_ended() { return reader_ && reader_->finished(); }
};

// A writer whose socket is the server end of a loopback pair, with a fake
// host writer behind it.
class WriterSession {
  std::unique_ptr<ObservedLocalWriter> writer_;  // first: the pair accepts into its stream

 public:
  explicit WriterSession(SharedSettings settings)
      : writer_(new ObservedLocalWriter(3, &host, &host, 1, 0, std::move(settings), nullptr, false)),
        pair(writer_->peer()) {}
  ~WriterSession() { writer_->detener(); }
  bool open() {
    local_test::copy_test_session(writer_->session());
    return pair.ok && writer_->open(nullptr) == 0;
  }
  bool ended() {
    return local_test::eventually([&] { return writer_->finished(); });
  }
  void put(const Bytes& data, int type = ACE_Message_Block::MB_DATA) {
    ACE_Message_Block* mb = make_block(type, data.data(), data.size());
    ASSERT_EQ(enqueue(writer_->getMsgQueue(), mb, nullptr), 0);
  }
  void hang_up() { put(Bytes{}, ACE_Message_Block::MB_HANGUP); }
  ObservedLocalWriter& writer() { return *writer_; }

  FakeHostSide host;
  LoopbackPair pair;
};

// Codecs keyed like the session (cipher_session), for building host blocks
// and reading the client's.
class SessionCodecs {
 public:
  SessionCodecs() {
    if (!local_test::test_session().key_defined()) return;
    const auto key = local_test::test_session().clave_sesion();
    cifrado.cipher_pool().find_codec('3')->set_clave(key.data(), 32, 0);
  }
  Bytes compress(const Bytes& plain) {
    int len = static_cast<int>(plain.size());
    auto out = compresion.compressor().comprimir(reinterpret_cast<const char*>(plain.data()), len, '1');
    return Bytes(out.get(), out.get() + len);
  }
  Bytes decompress(const Bytes& packed) {
    int len = static_cast<int>(packed.size());
    auto out = compresion.compressor().descomprimir(reinterpret_cast<const char*>(packed.data()), len, '1');
    return out ? Bytes(out.get(), out.get() + len) : Bytes{};
  }
  Bytes encipher(const Bytes& plain) {
    int len = static_cast<int>(plain.size());
    auto out = cifrado.cipher_pool().cifrar(reinterpret_cast<const char*>(plain.data()), len, '3');
    return Bytes(out.get(), out.get() + len);
  }
  static Bytes block(const Bytes& payload, unsigned char kind) {
    Bytes b(5);
    block_packing::block_header(payload.size(), kind, b.data());
    test_records::append(b, payload);
    return b;
  }

  Compresion_Pool compresion;
  Cifrado_Pool cifrado;
};

class LocalWriterTest : public local_test::LocalFixture {};

TEST_F(LocalWriterTest, WritesRecordsAsTheyAreAndUnpacksHostBlocks) {
  configure();
  cipher_session();
  SessionCodecs codecs;
  const Bytes plain = test_records::record(50, 1);
  Bytes with_heartbeat = test_records::stream(5, 20, 60, 2);
  const Bytes unpacked = with_heartbeat;
  const Bytes heartbeat = test_records::heartbeat();
  with_heartbeat.insert(with_heartbeat.begin() + largo_registro(with_heartbeat.data()), heartbeat.begin(),
                        heartbeat.end());
  const Bytes kind1 = SessionCodecs::block(codecs.compress(with_heartbeat), 0x01);
  const Bytes second = test_records::stream(4, 30, 90, 3);
  const Bytes kind2 = SessionCodecs::block(codecs.encipher(SessionCodecs::block(codecs.compress(second), 0x01)), 0x02);

  struct Case {
    const char* what;
    Bytes sent, client_gets;
  } cases[] = {
      {"a record goes as it came", plain, plain},
      {"a compressed block is unpacked, its heartbeat left out", kind1, unpacked},
      {"a heartbeat block gives nothing", SessionCodecs::block(test_records::heartbeat(), 0x01), Bytes{}},
      {"an enciphered block is deciphered and unpacked", kind2, second},
  };
  WriterSession s(settings());
  ASSERT_TRUE(s.open());
  EXPECT_EQ(s.host.assigned_id, s.writer().id());
  EXPECT_NE(s.writer().id(), 0);
  for (const auto& c : cases) {
    s.put(c.sent);
    s.put(plain);  // a marker after each case
    Bytes expected = c.client_gets;
    test_records::append(expected, plain);
    EXPECT_EQ(s.pair.receive(expected.size()), expected) << c.what;
  }
  s.hang_up();
  EXPECT_TRUE(s.pair.sees_end());
  std::vector<Bytes> data;
  EXPECT_TRUE(s.host.take_until_hangup(data)) << "the reader tells the host writer to hang up";
  EXPECT_TRUE(s.ended());
}

TEST_F(LocalWriterTest, BlocksThatCannotBeUnpackedEndTheSession) {
  configure("MMAX=1000\n");
  SessionCodecs codecs;
  struct Case {
    const char* what;
    Bytes block;
    const char* line;
  } cases[] = {
      {"more than MMAX once unpacked", SessionCodecs::block(codecs.compress(test_records::stream(30, 40, 40, 4)), 0x01),
       "::Svc() ERROR EN DESCOMPRESION LARGO EXCESIVO 1001"},
      {"damaged", SessionCodecs::block(Bytes(40, 0x55), 0x01), "::Svc() ERROR EN DESCOMPRESION\n"},
      {"enciphered without secrets", SessionCodecs::block(Bytes(32, 0x55), 0x02),
       "::svc()=>ERROR el host pide cifrado y no hay secretos (ZURBEX.key)"},
  };
  for (const auto& c : cases) {
    WriterSession s(settings());
    ASSERT_TRUE(s.open());
    s.put(c.block);
    EXPECT_TRUE(s.pair.sees_end()) << c.what;
    EXPECT_TRUE(s.ended()) << c.what;
    EXPECT_TRUE(logged(s.writer().nombre() + c.line)) << c.what;
  }
}

// In the "MCNG" role the records wait in a packet; whatever comes next, they
// reach the client first, packed, and are never lost when the session ends.
TEST_F(LocalWriterTest, McngSendsTheWaitingRecordsBeforeAHostBlockAndBeforeTheSessionEnds) {
  enum class Then { HostBlock, HangUp, ClientHasStoppedSending };
  const Bytes records = test_records::stream(20, 20, 200, 5);
  const Bytes answer = test_records::record(40, 6);
  struct Case {
    const char* what;
    Then then;
    Bytes packed;  // what the client gets first, in one compressed block
  } cases[] = {
      {"records, then a host block", Then::HostBlock, records},
      {"records, then the host hangs up", Then::HangUp, records},
      // The session ends with the record that comes after the reader.
      {"the client has stopped sending when a record comes", Then::ClientHasStoppedSending, answer},
  };
  const Bytes host_block = SessionCodecs::block(Bytes(32, 0x77), 0x02);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Long enough that no packet goes out by time during the test.
    configure("ROL=MCNG\nTMAX=20000\n");
    SessionCodecs codecs;
    WriterSession s(settings());
    ASSERT_TRUE(s.open());
    if (c.then == Then::ClientHasStoppedSending) {
      s.pair.client.close_writer();
      ASSERT_TRUE(local_test::eventually([&] { return s.writer().reader_ended(); }));
      s.put(answer);
    } else {
      for (size_t at = 0; at < records.size(); at += largo_registro(records.data() + at)) {
        s.put(Bytes(records.begin() + at, records.begin() + at + largo_registro(records.data() + at)));
      }
      if (c.then == Then::HostBlock) s.put(host_block);
      if (c.then == Then::HangUp) s.hang_up();
    }
    const Bytes header = s.pair.receive(5);
    ASSERT_EQ(header.size(), 5u);
    EXPECT_EQ(header[4], 0x01) << "a compressed block first";
    const Bytes payload = s.pair.receive(static_cast<size_t>(largo_registro(header.data())) - 5);
    EXPECT_TRUE(codecs.decompress(payload) == c.packed) << "every waiting record, in order";
    if (c.then == Then::HostBlock) {
      EXPECT_EQ(s.pair.receive(host_block.size()), host_block) << "then the host's block, unchanged";
      s.hang_up();
    }
    EXPECT_TRUE(s.pair.sees_end());
    EXPECT_TRUE(s.ended());
  }
}

TEST_F(LocalWriterTest, McngPacksEveryRecordWithinTmaxWhereverTheBlocksEnd) {
  // What one read of the host brings, handed to the writer at once, then
  // nothing more: every record reaches the client packed, the last ones by
  // TMAX at the latest.
  struct Case {
    const char* what;
    size_t count, min_size, max_size;
  } cases[] = {
      {"a little over one block", 25, 100, 100},      {"several blocks", 130, 100, 100},
      {"records as large as a block", 4, 2000, 2000}, {"short records across the boundaries", 400, 5, 20},
      {"mixed sizes over five blocks", 60, 5, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure("ROL=MCNG\nMMAX=2000\nTMAX=50\n");
    SessionCodecs codecs;
    WriterSession s(settings());
    ASSERT_TRUE(s.open());
    const Bytes records = test_records::stream(c.count, c.min_size, c.max_size, 13);
    BlockList list(s.writer().getMsgQueue());
    for (size_t at = 0; at < records.size(); at += largo_registro(records.data() + at)) {
      ASSERT_TRUE(list.add(records.data() + at, largo_registro(records.data() + at)));
    }
    ASSERT_EQ(enqueue(s.writer().getMsgQueue(), list.take(), nullptr), 0);
    Bytes got;
    size_t blocks = 0;
    while (got.size() < records.size()) {
      // Each block within a generous bound of TMAX (50 ms).
      const Bytes header = s.pair.receive(5, 2s);
      ASSERT_EQ(header.size(), 5u) << got.size() << " of " << records.size() << " record bytes came";
      ASSERT_EQ(header[4], 0x01);
      const Bytes payload = s.pair.receive(static_cast<size_t>(largo_registro(header.data())) - 5);
      const Bytes plain = codecs.decompress(payload);
      EXPECT_LE(plain.size(), 2000u) << "a block holds at most MMAX";
      test_records::append(got, plain);
      ++blocks;
    }
    EXPECT_TRUE(got == records) << "every record, in order";
    EXPECT_GE(blocks, 2u);
    s.hang_up();
    EXPECT_TRUE(s.pair.sees_end());
  }
}

TEST_F(LocalWriterTest, ClientThatStopsReadingMakesItsQueueRefuseDataAtTheConfiguredMark) {
  configure("HOST_QUEUE_BUFFER_HIGH=65536\nHOST_QUEUE_BUFFER_LOW=32768\nTCP_SNDBUF=65536\nTIMEOUT=30\n");
  WriterSession s(settings());
  ASSERT_TRUE(s.open());
  // What the host reader does: never wait on the local queue.
  const Bytes record = test_records::record(10000, 6);
  size_t queued = 0;
  for (; queued < 4000; ++queued) {
    const ACE_Time_Value past = ACE_OS::gettimeofday();
    if (enqueue(s.writer().getMsgQueue(), make_block(ACE_Message_Block::MB_DATA, record.data(), record.size()),
                &past) != 0) {
      break;
    }
  }
  EXPECT_LT(queued, 4000u) << "the queue refused data once the client stopped reading";
  EXPECT_GE(queued, 6u) << "65536 bytes fit, not ACE's default 16384";
  EXPECT_LE(s.writer().getMsgQueue()->message_bytes(), 65536u + record.size());
}

// Records queued faster than the client reads go out in gathered writes; a
// client that stops reading for a while makes those writes stop part-way and
// time out, and each retry goes on from the first byte not sent. The client
// gets every record, in order and whole, followed by a lone record that is
// written as soon as it is queued.
TEST_F(LocalWriterTest, GatheredWritesThatStopPartWayResumeWhereTheyStopped) {
  configure("TIMEOUT=1\nTCP_SNDBUF=16384\nHOST_QUEUE_BUFFER_HIGH=40960000\nHOST_QUEUE_BUFFER_LOW=40480000\n");
  WriterSession s(settings());
  ASSERT_TRUE(s.open());
  // The client's first record: with TIMEOUT at 1 s, a client that has sent
  // nothing would be closed as an idle one while the writes stall.
  ASSERT_TRUE(s.pair.send(test_records::record(20, 10, "1234")));
  FakeHostSide::Item item;
  ASSERT_TRUE(s.host.take(item)) << "the Primermsj";
  ASSERT_TRUE(s.host.take(item)) << "the record";
  const Bytes records = test_records::stream(20000, 20, 300, 11);  // about 3 MiB
  BlockList list(s.writer().getMsgQueue());
  for (size_t at = 0; at < records.size(); at += largo_registro(records.data() + at)) {
    ASSERT_TRUE(list.add(records.data() + at, largo_registro(records.data() + at)));
  }
  ASSERT_EQ(enqueue(s.writer().getMsgQueue(), list.take(), nullptr), 0);
  // Not reading: the writes fill the socket and time out at least once.
  ASSERT_TRUE(logged("=>TIMEOUT EN ESCRITURA ..REINTENTANDO", 15s));
  const Bytes got = s.pair.receive(records.size(), 20s);
  EXPECT_EQ(got.size(), records.size());
  EXPECT_TRUE(got == records) << "every byte in order: no record lost, doubled or cut";

  const Bytes lone = test_records::record(33, 12);
  s.put(lone);
  EXPECT_EQ(s.pair.receive(lone.size()), lone) << "a lone record does not wait for company";
  s.hang_up();
  EXPECT_TRUE(s.pair.sees_end());
  EXPECT_TRUE(s.ended());
}

// The host reader's way: each read's records are first offered for writing
// straight to the client, and what is not written goes through the queue.
// With a client that reads slowly both ways are taken, and the client still
// gets every record once, in order.
TEST_F(LocalWriterTest, DirectWritesAndQueuedRecordsKeepTheirOrder) {
  // Records whose bytes after the header read as an agent block's kind: the
  // rest of one cut short by a direct write must still go out as it is.
  auto looking_like_blocks = [] {
    Bytes all = test_records::stream(6000, 20, 400, 17);
    for (size_t at = 0; at < all.size(); at += largo_registro(all.data() + at)) {
      const size_t size = static_cast<size_t>(largo_registro(all.data() + at));
      for (size_t i = 5; i < size; ++i) all[at + i] = static_cast<unsigned char>(1 + (at + i) % 3);
    }
    return all;
  };
  const struct Case {
    const char* what;
    Bytes records;
    bool batch;  // through a RecordBatch (the readers' way) or a BlockList
  } cases[] = {
      {"random record bytes, blocks", test_records::stream(6000, 20, 400, 13), false},
      {"record bytes that look like a block's kind, blocks", looking_like_blocks(), false},
      {"random record bytes, batch", test_records::stream(6000, 20, 400, 13), true},
      {"record bytes that look like a block's kind, batch", looking_like_blocks(), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    configure("TIMEOUT=5\nTCP_SNDBUF=16384\nHOST_QUEUE_BUFFER_HIGH=40960000\nHOST_QUEUE_BUFFER_LOW=40480000\n");
    WriterSession s(settings());
    ASSERT_TRUE(s.open());
    message_queue* queue = s.writer().getMsgQueue();
    const Bytes& records = c.records;
    Bytes got;
    std::thread client([&] {
      while (got.size() < records.size()) {
        const Bytes piece = s.pair.receive(std::min<size_t>(3000, records.size() - got.size()), 10s);
        if (piece.empty()) return;
        got.insert(got.end(), piece.begin(), piece.end());
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });
    size_t direct = 0, queued = 0, rests = 0;
    size_t at = 0;
    relay::RecordBatch batch;
    for (int hand_off = 0; at < records.size(); ++hand_off) {
      BlockList list(queue);
      for (int i = 0; i < 1 + hand_off % 25 && at < records.size(); ++i) {
        const size_t size = static_cast<size_t>(largo_registro(records.data() + at));
        // Every third record of a batch is a copy, so that its pieces are
        // not all one run of the stream.
        if (!c.batch) {
          ASSERT_TRUE(list.add(records.data() + at, size));
        } else if (i % 3 == 2) {
          ASSERT_TRUE(batch.add_copy(records.data() + at, size));
        } else {
          ASSERT_TRUE(batch.add(records.data() + at, size));
        }
        at += size;
      }
      ACE_Message_Block* left = nullptr;
      if (c.batch) {
        const long written = batch.hand_off(&s.writer(), false, queue, left);
        ASSERT_GE(written, 0);
        direct += static_cast<size_t>(written);
      } else {
        left = list.take();
        direct += write_list_now(&s.writer(), queue, left);
      }
      if (!left) continue;
      if (is_rest_of_record(left)) ++rests;
      size_t count = 0;
      for (const ACE_Message_Block* mb = left; mb; mb = mb->next()) ++count;
      s.writer().handing_over(count);
      queued += count;
      ASSERT_EQ(enqueue(queue, left, nullptr), 0);
      // Next hand-off once the writer has taken what waits, so that the
      // direct way opens again while the client's socket is nearly full.
      const auto until = std::chrono::steady_clock::now() + 5s;
      while (!queue->is_empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      if (!queue->is_empty()) {
        ADD_FAILURE() << "the writer stopped taking records";
        break;
      }
    }
    client.join();
    EXPECT_GT(direct, 0u);
    EXPECT_GT(queued, 0u);
    EXPECT_GT(rests, 0u) << "some direct writes stopped inside a record";
    EXPECT_EQ(got.size(), records.size());
    EXPECT_TRUE(got == records) << "every record once, in order";
    s.hang_up();
    EXPECT_TRUE(s.pair.sees_end());
    EXPECT_TRUE(s.ended());
  }
}

}  // namespace
