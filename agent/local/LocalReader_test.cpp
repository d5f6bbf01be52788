/*
 * Runs a LocalReader against a real loopback socket pair and checks what reaches a fake host side.
 * First comes a Primermsj built from the first record's bytes. Then come the client's records, in
 * order and unchanged whatever the read sizes, with heartbeats dropped; under ROL=MCAS, once the
 * session's respuesta_msj7 is set, they are packed into compressed or enciphered blocks.
 * ReaderSession wires one reader to the server end of the pair, and Collector turns what the host
 * side got back into a flat record stream to compare with what the client sent. Each test calls
 * configure, and may change the shared test session, before building the ReaderSession.
 */
#include "agent/local/LocalReader.h"

#include <gtest/gtest.h>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/local/local_test_support.h"
#include "agent/relay/record_layout.h"
#include "agent/relay/test_records.h"

namespace {

using local_test::Bytes;
using local_test::FakeHostSide;
using local_test::LoopbackPair;
using namespace std::chrono_literals;

// One reader on the server end of a loopback pair, feeding a fake host side.
class ReaderSession {
  ACE_SOCK_Stream server_;  // first: the pair accepts into it

 public:
  // Members are built in declaration order, so server_ already exists here when the pair's
  // constructor accepts the connection into it, and its handle can then be copied for the reader.
  explicit ReaderSession(SharedSettings settings) : pair(server_) {
    handle_ = server_.get_handle();
    // The fake host stands in as both the host queue and the host connection, local_side_ as the
    // reader's local queue; 4242 is the port the reader's name carries, which is why the expected
    // log lines start with LocalReader4242.
    reader_ = std::make_unique<LocalReader>(&host, &handle_, 3, &host, &local_side_, 1, 4242, std::move(settings));
    reader_->set_session(&local_test::test_session());
  }
  ~ReaderSession() {
    // The reader is stopped before the server socket is closed, because it reads through a pointer
    // to handle_, which holds that socket's handle.
    reader_->detener();
    server_.close();
  }
  // False when the loopback connection failed as well as when iniciar did not return 0, so a test
  // never drives a reader that has no socket.
  bool start() { return pair.ok && reader_->iniciar() == 0; }
  // Polls until the reader reports finished instead of checking once, since the reader ends on its
  // own thread.
  bool ended() {
    return local_test::eventually([&] { return reader_->finished(); });
  }

  FakeHostSide host;
  LoopbackPair pair;

 private:
  ACE_HANDLE handle_ = ACE_INVALID_HANDLE;
  FakeHostSide local_side_;
  std::unique_ptr<LocalReader> reader_;
};

// Decodes what the host side receives after the Primermsj: blocks unpacked
// with the session's key, plain records as they are.
class Collector {
 public:
  Collector() {
    // Only a session with a key can have sent kind-2 blocks, so the cipher codec '3' gets the
    // 32-byte session key only then.
    if (local_test::test_session().key_defined()) {
      const auto key = local_test::test_session().clave_sesion();
      cifrado_.cipher_pool().find_codec('3')->set_clave(key.data(), 32, 0);
    }
  }
  void add(const Bytes& item) {
    items.push_back(item);
    // The first item is never a record or a block, so it is kept in items but not decoded.
    if (items.size() == 1) return;  // the Primermsj
    // Byte 4 is the kind; an item of 4 bytes or fewer is taken as kind 0, a plain record.
    const unsigned char kind = item.size() > 4 ? item[4] : 0;
    if (kind != 0x01 && kind != 0x02) {
      test_records::append(records, item);
      return;
    }
    ++blocks;
    // A block's own length field must count the whole item, header included.
    EXPECT_EQ(static_cast<size_t>(largo_registro(item.data())), item.size());
    // The 5-byte header (length field and kind) is dropped; what follows is enciphered for kind 2
    // and compressed for both kinds.
    int len = static_cast<int>(item.size() - 5);
    std::unique_ptr<char[]> payload(new char[len]);
    std::memcpy(payload.get(), item.data() + 5, len);
    if (kind == 0x02) payload = cifrado_.cipher_pool().descifrar(payload.get(), len, '3');
    ASSERT_TRUE(payload);
    auto plain = compresion_.compressor().descomprimir(payload.get(), len, '1');
    ASSERT_TRUE(plain);
    records.insert(records.end(), plain.get(), plain.get() + len);
  }
  // Takes from `host` until `size` record bytes came (true) or nothing more
  // comes within `limit`.
  bool take_records(FakeHostSide& host, size_t size, std::chrono::milliseconds limit = 5s) {
    FakeHostSide::Item item;
    // Stops as soon as enough record bytes have arrived, so items the host side gets later, such
    // as the hang-up, are left for the caller.
    while (records.size() < size) {
      if (!host.take(item, limit)) return false;
      add(item.bytes);
    }
    return true;
  }

  std::vector<Bytes> items;
  Bytes records;
  size_t blocks = 0;

 private:
  Compresion_Pool compresion_;
  Cifrado_Pool cifrado_;
};

Bytes first_message_for(const char* agent) {
  // The Primermsj is expected to be built from a 30-byte record carrying the agent id, which
  // matches the first record each test sends.
  const Bytes first = test_records::record(30, 0, agent);
  const auto msg = build_first_message(first.data());
  return Bytes(msg.begin(), msg.end());
}

class LocalReaderTest : public local_test::LocalFixture {};

TEST_F(LocalReaderTest, RelaysRecordsUnchangedAndInOrderWhateverTheReadSizes) {
  configure();
  // The stream mixes heartbeats between records; expected leaves them out, since the reader
  // forwards records but not heartbeats.
  Bytes stream = test_records::record(40, 1, "1234");
  test_records::append(stream, test_records::heartbeat());
  test_records::append(stream, test_records::stream(60, 6, 3000, 2));
  test_records::append(stream, test_records::heartbeat());
  test_records::append(stream, test_records::stream(20, 20, 80, 3));
  Bytes expected = test_records::record(40, 1, "1234");
  test_records::append(expected, test_records::stream(60, 6, 3000, 2));
  test_records::append(expected, test_records::stream(20, 20, 80, 3));

  // Read sizes of 5 and 7 bytes cut headers and records at many places, 4096 cuts some, and the
  // whole stream cuts none; the output must be the same for each.
  for (size_t chunk : {size_t{5}, size_t{7}, size_t{4096}, stream.size()}) {
    ReaderSession s(settings());
    ASSERT_TRUE(s.start());
    for (size_t at = 0; at < stream.size(); at += chunk) {
      ASSERT_TRUE(s.pair.send(Bytes(stream.begin() + at, stream.begin() + std::min(stream.size(), at + chunk))));
    }
    // Everything has been cut once the last record is through; then the
    // client goes away.
    Collector got;
    EXPECT_TRUE(got.take_records(s.host, expected.size())) << "chunk " << chunk;
    // Closing the client is what ends the session: nothing more may follow the records, and
    // READERERROR must have been raised before the hang-up.
    s.pair.client.close();
    std::vector<Bytes> rest;
    EXPECT_TRUE(s.host.take_until_hangup(rest)) << "chunk " << chunk;
    EXPECT_TRUE(rest.empty());
    EXPECT_TRUE(s.host.reader_error) << "READERERROR before the hang-up";
    ASSERT_FALSE(got.items.empty());
    EXPECT_EQ(got.items[0], first_message_for("1234"));
    EXPECT_TRUE(got.records == expected) << "chunk " << chunk;
  }
}

TEST_F(LocalReaderTest, NothingIsReadBeforeTheHostIsReadyAndWholeShortRecordsGoAtOnce) {
  configure();
  ReaderSession s(settings());
  // While the host side is not ready the reader must not even read the socket, so the record sent
  // next stays unforwarded until ready is set.
  s.host.ready = false;
  ASSERT_TRUE(s.start());
  const Bytes first = test_records::record(15, 1, "0042");
  ASSERT_TRUE(s.pair.send(first));
  FakeHostSide::Item item;
  EXPECT_FALSE(s.host.take(item, 200ms)) << "nothing is read before the host side is ready";
  s.host.ready = true;
  ASSERT_TRUE(s.host.take(item));
  EXPECT_EQ(item.bytes, first_message_for("0042"));
  // 15 bytes is a whole record, so it must go out without waiting for more bytes to arrive.
  ASSERT_TRUE(s.host.take(item, 1s)) << "a whole record of 15 bytes does not wait for more data";
  EXPECT_EQ(item.bytes, first);

  // Each step sends one piece and expects exactly the listed records, no more within 100 ms, so a
  // record is forwarded once it is whole and never before.
  for (const test_records::CutCase& c : test_records::short_record_cases()) {
    SCOPED_TRACE(c.what);
    for (const test_records::CutStep& step : c.steps) {
      ASSERT_TRUE(s.pair.send(step.piece));
      std::vector<Bytes> got;
      while (got.size() < step.forwarded.size() && s.host.take(item, 1s)) got.push_back(item.bytes);
      EXPECT_EQ(got, step.forwarded);
      EXPECT_FALSE(s.host.take(item, 100ms)) << "nothing else yet";
    }
  }
  s.pair.client.close();
  std::vector<Bytes> rest;
  ASSERT_TRUE(s.host.take_until_hangup(rest));
  EXPECT_TRUE(rest.empty());
}

TEST_F(LocalReaderTest, PrimermsjTakesBytesFourToSevenEvenFromABlock) {
  configure();
  ReaderSession s(settings());
  ASSERT_TRUE(s.start());
  // A kind-1 block first: its bytes 4..7 are 0x01 and three payload bytes.
  Bytes block = {0xF0, 0xF0, 0xF2, 0xF0, 0x01, 0xF7, 0xF8, 0xF9};
  // The length field F0 F0 F2 F0 is EBCDIC "0020", so padding the block to 20 bytes with 0x40
  // makes it whole; it must be forwarded unchanged after a Primermsj built from its bytes 4 to 7.
  block.resize(20, 0x40);
  ASSERT_TRUE(s.pair.send(block));
  FakeHostSide::Item item;
  ASSERT_TRUE(s.host.take(item));
  const auto msg = build_first_message(block.data());
  EXPECT_EQ(item.bytes, Bytes(msg.begin(), msg.end()));
  ASSERT_TRUE(s.host.take(item));
  EXPECT_EQ(item.bytes, block);
}

TEST_F(LocalReaderTest, BrokenFramingEndsTheSessionWithTheReadErrorLineAndTheLength) {
  struct Case {
    unsigned char length_digit;  // the block's length field, EBCDIC "000n"
    const char* line;
  } cases[] = {
      {0xF3,
       "LocalReader4242::svc()=>ERROR (3) LEYENDO REGISTRO ZUR: bloque de largo 3, menor que su cabecera de 5 bytes"},
      {0xF0,
       "LocalReader4242::svc()=>ERROR (0) LEYENDO REGISTRO ZUR: bloque de largo 0, menor que su cabecera de 5 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Each case gets a fresh configuration and session, so the log line checked belongs to that
    // case only.
    configure();
    ReaderSession s(settings());
    ASSERT_TRUE(s.start());
    Bytes data = test_records::record(30, 1, "1234");
    // A kind-1 block header whose length, 3 or 0, is less than the 5 header bytes it sits in; the
    // 30 filler bytes make sure the failure is the length and not a short read.
    test_records::append(data, Bytes{0xF0, 0xF0, 0xF0, c.length_digit, 0x01});
    data.resize(data.size() + 30, 0x40);
    ASSERT_TRUE(s.pair.send(data));
    std::vector<Bytes> items;
    ASSERT_TRUE(s.host.take_until_hangup(items));
    // The record before the broken header still goes through; nothing after it does.
    EXPECT_EQ(items.size(), 2u) << "Primermsj and the record before the break";
    EXPECT_TRUE(logged(c.line));
    EXPECT_TRUE(s.ended());
  }
}

TEST_F(LocalReaderTest, FloodIsHeldBackByTheHostQueueAndNothingIsLost) {
  configure();
  ReaderSession s(settings());
  // A small host queue makes the reader hit the high-water mark quickly while the sender floods
  // it.
  s.host.getMsgQueue()->high_water_mark(4096);
  s.host.getMsgQueue()->low_water_mark(2048);
  ASSERT_TRUE(s.start());
  Bytes stream = test_records::record(40, 1, "1234");
  test_records::append(stream, test_records::stream(300, 100, 400, 5));
  std::thread sender([&] { s.pair.send(stream); });

  std::this_thread::sleep_for(300ms);
  // The queue may pass the high-water mark by at most one record, and 400 bytes is the largest
  // record the stream holds.
  EXPECT_LE(s.host.getMsgQueue()->message_bytes(), 4096u + 400u) << "the reader waits for room";
  Collector got;
  got.take_records(s.host, stream.size());
  sender.join();
  EXPECT_TRUE(got.records == stream);
}

TEST_F(LocalReaderTest, OneHugeReadNeverLosesOrSplitsARecord) {
  struct Case {
    const char* what;
    const char* settings;
    bool block_mode;
  } cases[] = {
      {"single records", "MMAX=50000\n", false},
      {"blocks with a small MMAX", "ROL=MCAS\nMMAX=12000\nTMAX=20\n", true},
  };
  for (const auto& c : cases) {
    configure(c.settings);
    local_test::test_session().respuesta_msj7 = c.block_mode;
    ReaderSession s(settings());
    // A host writer's queue has room for megabytes (HOST_QUEUE_BUFFER_HIGH).
    s.host.getMsgQueue()->high_water_mark(40u << 20);
    ASSERT_TRUE(s.start());
    Bytes stream = test_records::record(40, 1, "1234");
    test_records::append(stream, test_records::stream(100, 3000, 10000, 6));  // about 650 KiB
    std::thread sender([&] { s.pair.send(stream); });
    Collector got;
    got.take_records(s.host, stream.size());
    // Only the writing half is shut, so the sender's remaining send returns while the session is
    // torn down by the ReaderSession destructor.
    s.pair.client.close_writer();
    sender.join();
    EXPECT_TRUE(got.records == stream) << c.what;
    // Blocks must appear only when the session's respuesta_msj7 is set, which the case takes from
    // block_mode.
    EXPECT_EQ(got.blocks > 0, c.block_mode) << c.what;
  }
}

TEST_F(LocalReaderTest, McasPacksOnlyAfterTheHostAnswered) {
  struct Case {
    const char* what;
    bool answered, cipher;
    unsigned char kind;
  } cases[] = {
      {"before the answer: one by one", false, false, 0xF1},
      {"after the answer: compressed blocks", true, false, 0x01},
      {"enciphered session: kind 2", true, true, 0x02},
  };
  for (const auto& c : cases) {
    configure("ROL=MCAS\nTMAX=30\n");
    local_test::reset_test_session();
    if (c.cipher) cipher_session();
    // Packing under ROL=MCAS depends on the host's answer, which the session's respuesta_msj7
    // stands for here.
    local_test::test_session().respuesta_msj7 = c.answered;
    ReaderSession s(settings());
    ASSERT_TRUE(s.start());
    Bytes stream = test_records::record(40, 1, "1234");
    test_records::append(stream, test_records::stream(50, 20, 200, 7));
    ASSERT_TRUE(s.pair.send(stream));
    Collector got;
    EXPECT_TRUE(got.take_records(s.host, stream.size())) << c.what;
    EXPECT_TRUE(got.records == stream) << c.what;
    ASSERT_GE(got.items.size(), 2u);
    // The second item is the first record itself when records go one by one, so its byte 4 is the
    // record's own (0xF1); when packed it is the block kind, 1 compressed or 2 enciphered.
    EXPECT_EQ(got.items[1][4], c.kind) << c.what;
    if (c.answered) {
      // 51 records that arrived in fewer than 10 items can only have been packed together.
      EXPECT_LT(got.items.size(), 10u) << c.what << ": packed, not one by one";
    }
  }
}

TEST_F(LocalReaderTest, EveryWholeRecordGoesOutInABlockWithinTmaxWhereverTheBlocksEnd) {
  // One burst from the client, then nothing more: the records that did not
  // fit the blocks already sent must not wait for the client's next bytes.
  struct Case {
    const char* what;
    size_t count, min_size, max_size;
  } cases[] = {
      {"a burst a little over one block", 25, 100, 100}, {"a burst of several blocks", 130, 100, 100},
      {"records as large as a block", 4, 2000, 2000},    {"short records across the boundaries", 400, 5, 20},
      {"mixed sizes over five blocks", 60, 5, 400},
  };
  // MMAX of 2000 bytes forces several blocks per burst, and TMAX of 50 ms is what must send the
  // rest with no more client bytes arriving.
  configure("ROL=MCAS\nMMAX=2000\nTMAX=50\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    local_test::reset_test_session();
    local_test::test_session().respuesta_msj7 = true;
    ReaderSession s(settings());
    ASSERT_TRUE(s.start());
    Bytes stream = test_records::record(40, 1, "1234");
    test_records::append(stream, test_records::stream(c.count, c.min_size, c.max_size, 10));
    ASSERT_TRUE(s.pair.send(stream));
    Collector got;
    // Each block within a generous bound of TMAX (50 ms).
    EXPECT_TRUE(got.take_records(s.host, stream.size(), 2s)) << got.records.size() << " of " << stream.size();
    EXPECT_TRUE(got.records == stream);
    // A burst sent as single records would fail this, even with all records delivered.
    EXPECT_GE(got.blocks, 2u) << "the burst was packed into blocks";
  }
}

TEST_F(LocalReaderTest, CipherAskedWithoutSecretsEndsTheSessionClearly) {
  configure("ROL=MCAS\nTMAX=30\n");
  cipher_session();
  // An empty Secrets set leaves no key for the enciphered session the host asked for.
  set_secrets(Secrets{});
  local_test::test_session().respuesta_msj7 = true;
  ReaderSession s(settings());
  ASSERT_TRUE(s.start());
  Bytes stream = test_records::record(40, 1, "1234");
  test_records::append(stream, test_records::stream(5, 20, 50, 8));
  ASSERT_TRUE(s.pair.send(stream));
  std::vector<Bytes> items;
  ASSERT_TRUE(s.host.take_until_hangup(items));
  // The records must not leave in clear when enciphering fails; only the Primermsj, sent before
  // any record, gets through.
  EXPECT_EQ(items.size(), 1u) << "only the Primermsj: nothing goes out in clear";
  EXPECT_TRUE(logged("LocalReader4242::svc()=>ERROR el host pide cifrado y no hay secretos (ZURBEX.key)"));
}

TEST_F(LocalReaderTest, ClientLeavingFlushesThePendingBlock) {
  // A TMAX of 10 seconds keeps the timer from sending the block, so only the client leaving can
  // flush it before the hang-up.
  configure("ROL=MCAS\nTMAX=10000\n");
  local_test::test_session().respuesta_msj7 = true;
  ReaderSession s(settings());
  ASSERT_TRUE(s.start());
  Bytes stream = test_records::record(40, 1, "1234");
  test_records::append(stream, test_records::stream(10, 20, 200, 9));
  ASSERT_TRUE(s.pair.send(stream));
  std::this_thread::sleep_for(100ms);
  s.pair.client.close();
  std::vector<Bytes> items;
  ASSERT_TRUE(s.host.take_until_hangup(items));
  Collector got;
  for (const Bytes& item : items) got.add(item);
  EXPECT_TRUE(got.records == stream);
}

}  // namespace
