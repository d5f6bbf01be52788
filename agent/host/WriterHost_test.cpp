// The host writer (with its host reader) against the central-host simulator
// on loopback: a per-client writer fed through its queue as the local reader
// would, a fake local writer queue and a fake acceptor.
#include "agent/host/WriterHost.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "agent/codec/session_key.h"
#include "agent/host/host_session.h"
#include "agent/host/host_test_support.h"
#include "agent/relay/direct_send.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/record_batch.h"
#include "agent/relay/record_layout.h"
#include "libqol-1.0/text_utils.h"

namespace {

using host_test::ascii;
using host_test::ebcdic;
using host_test::FakeAcceptor;
using host_test::FakeLocalQueue;
using host_test::HostSim;
using host_test::record;

// Converts pairs of hex digits to bytes, for example "4142" becomes the two bytes 0x41 and 0x42. A
// trailing odd digit is dropped because the loop needs two characters. A pair that is not hex
// makes std::stoi throw.
std::string from_hex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Every byte the simulator recorded from the agent, in order.
std::string agent_stream(const std::string& record_file) {
  // Keeps only lines carrying the " < " marker, which are the agent-to-host direction in the
  // simulator's record file. Other lines are skipped, so the result holds the agent's bytes alone,
  // joined in file order.
  std::istringstream in(host_test::read_text(record_file));
  std::string all;
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find(" < ");
    if (at == std::string::npos) continue;
    // The hex payload starts after the first space that follows the word after the marker, so that
    // word is left out of the decoded bytes.
    const size_t hex = line.find(' ', at + 3);
    all += from_hex(line.substr(hex + 1));
  }
  return all;
}

// Open descriptors of this process (Linux; -1 elsewhere).
int open_descriptors() {
  // Without /proc the count is -1 on both sides of a comparison, so the descriptor checks compare
  // equal values and prove nothing there.
  if (!std::filesystem::exists("/proc/self/fd")) return -1;
  int count = 0;
  // Every entry counts, including any descriptor the iteration itself holds. The tests only
  // compare two counts taken this same way, so a constant offset cancels.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

class WriterHostTest : public host_test::HostFixture {
 protected:
  // The writer is stopped and deleted before the base fixture tears down, so its thread no longer
  // uses the settings, log or directory the base fixture owns.
  void TearDown() override {
    finish();
    host_test::HostFixture::TearDown();
  }

  // A per-client writer for connection 1, its id already informed, started;
  // a positive `heartbeat_seconds` stands for the TEST setting.
  WriterHost* start_client(int heartbeat_seconds = 0) {
    // The heartbeat setting has to change before the writer is built, because settings() is handed
    // to the constructor here.
    if (heartbeat_seconds > 0) change_settings([&](Settings& s) { s.heartbeat_seconds = heartbeat_seconds; });
    writer_ = new WriterHost("WriterHost", 1, false, settings(), new QOL::Com_TCP(QOL::Com::CLIENTE));
    // The local queue, acceptor, session and id are all set before iniciar(), so the writer's
    // thread finds them in place from its first step.
    writer_->set_cola_lw(&local_);
    writer_->set_acceptor_2(&acceptor_);
    writer_->set_session(session_.get());
    writer_->asignar_id(4242);
    // EXPECT rather than ASSERT, so the pointer is still returned and finish() can clean up even
    // if starting failed.
    EXPECT_EQ(writer_->iniciar(), 0);
    return writer_;
  }

  void put(ACE_Message_Block::ACE_Message_Type type, const std::string& bytes = "") {
    ACE_Message_Block* mb = make_block(type, bytes.data(), bytes.size());
    ASSERT_NE(mb, nullptr);
    // An ASSERT in this helper only returns from put() on failure, not from the test. The test
    // goes on and usually fails at the next wait.
    ASSERT_EQ(enqueue(writer_->getMsgQueue(), mb, nullptr), 0);
  }

  // The first data of a client with agent code 1234, as the local reader sends it.
  std::string first_message() {
    const std::string first = record("1234 first record of the client");
    // The record text starts with the agent code 1234, which start_session() then looks for in the
    // presentation the host receives.
    const auto p = build_first_message(reinterpret_cast<const unsigned char*>(first.data()));
    return std::string(p.begin(), p.end());
  }

  // Ready, presented, answered: the usual start of a session.
  void start_session(HostSim& host, int heartbeat_seconds = 0) {
    start_client(heartbeat_seconds);
    // Data must not be queued before listo(). handing_over(1) is announced before the put,
    // matching the single block that follows, as the local reader does.
    ASSERT_TRUE(host_test::eventually([&] { return writer_->listo(); }));
    writer_->handing_over(1);  // as the local reader announces what it queues
    put(ACE_Message_Block::MB_DATA, first_message());
    // The host logs the presentation with agent=1234 instead of receiving the first message
    // itself, which shows that the writer replaced it.
    ASSERT_TRUE(host.saw("0007 agent=1234"));
  }

  // Ends the session as the local side would and waits for the writer.
  void finish() {
    // Safe to call more than once, since writer_ is reset to null below. TearDown and next_case()
    // both call it.
    if (!writer_) return;
    // A hang-up is only queued while the writer's thread runs. A thread that already ended would
    // never take it, and waiting on the acceptor would time out.
    if (writer_->thr_count() > 0) {
      ACE_Message_Block* mb = make_block(ACE_Message_Block::MB_HANGUP, nullptr, 0);
      enqueue(writer_->getMsgQueue(), mb, nullptr);
      EXPECT_TRUE(host_test::eventually([&] { return acceptor_.ended.load(); }));
    }
    // wait() joins the thread before delete, so the object is not freed under a running svc().
    writer_->wait();
    delete writer_;
    writer_ = nullptr;
  }

  // Waits for the end of a session ended by the host side: the local writer is
  // hung up, and the local side's own hang-up then ends the host writer.
  void expect_session_ended(std::vector<std::string>* data = nullptr) {
    std::vector<std::string> ignored;
    // The local writer's queue must end with a hang-up. The data taken before it goes into *data
    // when given, or is thrown away otherwise.
    EXPECT_TRUE(local_.take_until_hangup(data ? *data : ignored)) << "the local writer is hung up";
    // Plays the local side's answer to that hang-up. Without it the writer's thread could keep
    // waiting on its queue.
    if (writer_->thr_count() > 0) put(ACE_Message_Block::MB_HANGUP);
    EXPECT_TRUE(host_test::eventually([&] { return acceptor_.ended.load(); }));
    // The acceptor must have been told of the end by this very writer, not by another one.
    EXPECT_EQ(acceptor_.ended_by.load(), writer_);
  }

  // Between the cases of one test: the queue, the acceptor and the session
  // state start afresh.
  void next_case() {
    // The writer is finished before session_ is replaced, because it holds a raw pointer to the
    // current SessionState.
    finish();
    local_.getMsgQueue()->flush();
    acceptor_.ended = false;
    acceptor_.ended_by = nullptr;
    session_ = std::make_unique<relay::SessionState>();
  }

  std::string script(const std::string& text) {
    const std::string path = dir() + "/script.txt";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before any simulator is started with its path.
    std::ofstream(path) << text;
    return path;
  }

  FakeLocalQueue local_;
  FakeAcceptor acceptor_;
  // Owned by the fixture. The writer only receives the raw pointer through set_session(), so this
  // must outlive the writer.
  std::unique_ptr<relay::SessionState> session_ = std::make_unique<relay::SessionState>();
  // Created with new in start_client() or by a test, and deleted in finish().
  WriterHost* writer_ = nullptr;
};

TEST_F(WriterHostTest, HostReceivesThePresentationThenTheRecordsUnchanged) {
  // A preset session number: the presentation must carry 0000000077 read from this file, and the
  // host's answer then replaces it with 42.
  std::ofstream("BEX.id") << "0000000077";
  HostSim host(dir(), {"--session", "42", "--record", dir() + "/traffic.txt"});
  configure(host.port());
  const int descriptors = open_descriptors();
  start_session(host);
  const std::string r1 = record("AFIRST RECORD FOR THE HOST 123");
  const std::string r2 = record("BSECOND RECORD, A LITTLE LONGER THAN THE FIRST");
  put(ACE_Message_Block::MB_DATA, r1);
  put(ACE_Message_Block::MB_DATA, r2);
  // Waiting for the second record's length at the host means both records were written before the
  // stream is read back.
  ASSERT_TRUE(host.saw("record len=" + std::to_string(r2.size())));

  const std::string line = host.line_with("0007 agent=");
  EXPECT_NE(line.find("session=0000000077"), std::string::npos) << line;
  // The 12 characters after "stamp=" are reused so the expected presentation can be rebuilt byte
  // for byte with build_presentation().
  const std::string stamp = line.substr(line.find("stamp=") + 6, 12);
  const std::string expected = host_session::build_presentation("1234", stamp, "V-TEST", "0000000077");
  // Both sides go through ascii(), so the comparison is made in one character set: presentation,
  // then r1, then r2, with nothing else between them.
  EXPECT_EQ(ascii(agent_stream(dir() + "/traffic.txt")), expected + ascii(r1) + ascii(r2))
      << "the host gets 0007 instead of the first message, then the records as they were";

  // The answer: session number kept, flags set, and the answer relayed too.
  EXPECT_TRUE(host_test::eventually([] { return host_test::read_text("BEX.id") == "0000000042"; }));
  EXPECT_TRUE(session_->respuesta_msj7);
  EXPECT_FALSE(session_->encriptar);
  FakeLocalQueue::Item item;
  ASSERT_TRUE(local_.take(item));
  EXPECT_EQ(item.type, ACE_Message_Block::MB_DATA);
  // The relayed answer holds 0007 followed by the new session number, 14 characters starting at
  // offset 27.
  EXPECT_EQ(ascii(item.bytes).substr(27, 14), "00070000000042");
  EXPECT_GE(acceptor_.closes.load(), 1) << "the listening socket is closed while the client is served";
  finish();
  EXPECT_TRUE(host.saw("closed by peer"));
  // Taken after finish(), when the socket and thread are gone. Any descriptor left open by the
  // session would change the count.
  EXPECT_EQ(open_descriptors(), descriptors) << "the session leaves no descriptor behind";
}

// Thousands of records handed over at once (as the local reader hands over
// one read) go out in gathered writes: the host gets them in order, each
// whole, and then a lone record queued on its own.
TEST_F(WriterHostTest, RecordsHandedOverTogetherReachTheHostInOrderAndWhole) {
  HostSim host(dir(), {"--record", dir() + "/traffic.txt"});
  configure(host.port());
  start_session(host);
  std::string expected;
  // All 3000 records are gathered into one chain and enqueued as a single block list, the way one
  // read is handed over.
  BlockList list(writer_->getMsgQueue());
  for (int i = 0; i < 3000; ++i) {
    // The padding is i % 97 dots, so lengths cycle over 97 sizes and records cross write
    // boundaries at many offsets.
    const std::string r = record("R" + std::to_string(i) + std::string(static_cast<size_t>(i % 97), '.'));
    ASSERT_TRUE(list.add(r.data(), r.size()));
    expected += r;
  }
  ASSERT_EQ(enqueue(writer_->getMsgQueue(), list.take(), nullptr), 0);
  const std::string lone = record("LTHE LONE RECORD");
  // Waiting for the last record of the batch first makes sure the lone record is queued on its
  // own, not together with the batch.
  ASSERT_TRUE(host.saw("text=R2999"));
  put(ACE_Message_Block::MB_DATA, lone);
  ASSERT_TRUE(host.saw("text=LTHE LONE RECORD")) << "a lone record does not wait for company";
  EXPECT_EQ(host.output().find(" error "), std::string::npos) << "every record whole";
  const std::string stream = agent_stream(dir() + "/traffic.txt");
  ASSERT_GT(stream.size(), 5u);
  const size_t presentation =
      static_cast<size_t>(largo_registro(reinterpret_cast<const unsigned char*>(stream.data())));
  ASSERT_LE(presentation, stream.size());
  EXPECT_TRUE(stream.substr(presentation) == expected + lone) << "after 0007, the records in order, nothing else";
}

// The local reader's way: each hand-off is first offered for writing
// straight to the host socket, and what is not written goes through the
// queue. Direct writes and queued blocks never overtake each other.
TEST_F(WriterHostTest, DirectWritesAndQueuedBlocksKeepTheirOrder) {
  HostSim host(dir(), {"--record", dir() + "/traffic.txt"});
  configure(host.port());
  start_session(host);
  message_queue* queue = writer_->getMsgQueue();
  auto hand_over = [&](BlockList& list) {
    ACE_Message_Block* left = list.take();
    // write_list_now() writes what it can directly to the socket and returns that count. What it
    // could not write is left in `left` for the queue.
    const size_t direct = write_list_now(writer_, queue, left);
    if (!left) return direct;
    size_t count = 0;
    for (const ACE_Message_Block* mb = left; mb; mb = mb->next()) ++count;
    // The count of blocks in the remainder is announced before they are enqueued, as the local
    // reader does.
    writer_->handing_over(count);
    EXPECT_EQ(enqueue(queue, left, nullptr), 0);
    return direct;
  };
  // The first record goes out once the writer lets the reader write.
  const std::string first = record("FTHE FIRST RECORD");
  std::string expected = first;
  {
    BlockList list(queue);
    ASSERT_TRUE(list.add(first.data(), first.size()));
    // Before the presentation is done the direct way writes nothing, so the whole list goes
    // through the queue.
    ASSERT_EQ(hand_over(list), 0u) << "not before the presentation is done";
  }
  ASSERT_TRUE(host.saw("text=FTHE FIRST RECORD"));
  ASSERT_TRUE(host_test::eventually([&] {
    BlockList list(queue);
    const std::string r = record("WWAITING FOR THE DIRECT WAY");
    EXPECT_TRUE(list.add(r.data(), r.size()));
    // Each attempt adds its record to `expected` whether it went direct or queued, since either
    // way it must reach the host once, in this order.
    expected += r;
    return hand_over(list) > 0;
  })) << "the direct way opens once the writer has nothing in hand";

  size_t direct = 0;
  int n = 0;
  for (int hand_offs = 0; hand_offs < 400; ++hand_offs) {
    BlockList list(queue);
    // Hand-off h carries 1 + h % 40 records. Over 400 hand-offs that is ten rounds of 1 to 40,
    // that is 10 × 820 = 8200 records, so the last one is R8199.
    for (int i = 0; i < 1 + hand_offs % 40; ++i, ++n) {
      const std::string r = record("R" + std::to_string(n) + std::string(static_cast<size_t>(n % 131), '-'));
      ASSERT_TRUE(list.add(r.data(), r.size()));
      expected += r;
    }
    direct += hand_over(list);
  }
  ASSERT_TRUE(host.saw("text=R" + std::to_string(n - 1)));
  // At least one hand-off must have taken the direct way, or the test would only check the queue.
  EXPECT_GT(direct, 0u);
  EXPECT_EQ(host.output().find(" error "), std::string::npos) << "every record whole";
  const std::string stream = agent_stream(dir() + "/traffic.txt");
  const size_t presentation =
      static_cast<size_t>(largo_registro(reinterpret_cast<const unsigned char*>(stream.data())));
  ASSERT_LE(presentation, stream.size());
  // Direct and queued bytes together must form exactly the sequence handed over, with nothing
  // lost, doubled or swapped.
  EXPECT_TRUE(stream.substr(presentation) == expected) << "in order, each record once";
}

// The local reader's waiting way: while the host takes bytes the reader keeps
// writing; once the host stops reading, the write gives up within its bound
// and the rest of the batch goes through the queue, still in order.
TEST_F(WriterHostTest, WaitingDirectWriteLeavesTheRestToTheQueueWhenTheHostStalls) {
  HostSim host(dir(), {"--record", dir() + "/traffic.txt"});
  // A small send buffer makes the socket fill after little data once the host stops reading.
  configure(host.port(), "TIMEOUT=30\nTCP_SNDBUF=16384\n");
  start_session(host);
  message_queue* queue = writer_->getMsgQueue();
  std::string expected;
  ASSERT_TRUE(host_test::eventually([&] {
    relay::RecordBatch batch;
    const std::string r = record("WWAITING FOR THE DIRECT WAY");
    expected += r;
    EXPECT_TRUE(batch.add_copy(reinterpret_cast<const unsigned char*>(r.data()), r.size()));
    ACE_Message_Block* left = nullptr;
    // The `true` argument selects the waiting direct write. The remainder comes back in `left` and
    // is queued after announcing it.
    const long direct = batch.hand_off(writer_, true, queue, left);
    if (left) {
      writer_->handing_over(1);
      EXPECT_EQ(enqueue(queue, left, nullptr), 0);
    }
    return direct > 0;
  })) << "the direct way opens once the writer has nothing in hand";
  ASSERT_TRUE(host.saw("text=WWAITING FOR THE DIRECT WAY"));

  // Far more than the socket buffers hold while nobody reads.
  std::string records;
  // Records of about 900 to 1000 characters are appended until the total reaches 8 MiB, far beyond
  // what the buffers can hold.
  for (int n = 0; records.size() < 8 * 1024 * 1024; ++n) {
    records += record("S" + std::to_string(n) + std::string(900 + n % 97, static_cast<char>('a' + n % 26)));
  }
  relay::RecordBatch batch;
  const auto* bytes = reinterpret_cast<const unsigned char*>(records.data());
  for (size_t at = 0; at < records.size();) {
    // Records are added one by one using the length each carries, so the batch splits them exactly
    // where record() built them.
    const size_t size = static_cast<size_t>(largo_registro(bytes + at));
    ASSERT_TRUE(batch.add(bytes + at, size));
    at += size;
  }
  // The stopped simulator reads nothing, so the waiting write must give up instead of blocking.
  host.signal(SIGSTOP);
  const auto started = std::chrono::steady_clock::now();
  ACE_Message_Block* left = nullptr;
  const long direct = batch.hand_off(writer_, true, queue, left);
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GT(direct, 0);
  // Part was written but not all, so the remainder in `left` cannot be null.
  EXPECT_LT(static_cast<size_t>(direct), records.size()) << "a stopped host cannot take it all";
  EXPECT_LT(waited, std::chrono::seconds(10)) << "the wait is bounded";
  ASSERT_NE(left, nullptr);
  size_t count = 0;
  for (const ACE_Message_Block* mb = left; mb; mb = mb->next()) ++count;
  writer_->handing_over(count);
  ASSERT_EQ(enqueue(queue, left, nullptr), 0);
  expected += records;
  // Resumed only after the remainder is queued, so the queued tail follows the directly written
  // head.
  host.signal(SIGCONT);

  const auto complete = [&] { return agent_stream(dir() + "/traffic.txt").size() >= expected.size(); };
  // The full stream may take a while to drain after the host resumes, hence the longer wait.
  ASSERT_TRUE(host_test::eventually(complete, std::chrono::seconds(30)));
  const std::string stream = agent_stream(dir() + "/traffic.txt");
  const size_t presentation =
      static_cast<size_t>(largo_registro(reinterpret_cast<const unsigned char*>(stream.data())));
  ASSERT_LE(presentation, stream.size());
  EXPECT_TRUE(stream.substr(presentation) == expected) << "in order, each record once";
}

TEST_F(WriterHostTest, Kind3BlocksAreUnpackedToTheLocalQueue) {
  // The same script runs plain and enciphered. next_case() at the end gives each pass a fresh
  // writer, queue and session.
  for (const bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    load_secrets();
    std::vector<std::string> args = {"--date",
                                     "241231",
                                     "--key",
                                     dir() + "/ZURBEX.key",
                                     "--send-after-answer",
                                     script("kind3 AONE RECORD IN A BLOCK ...|BTWO RECORD IN THE SAME BLOCK\n")};
    if (enciphered) args.insert(args.end(), {"--encrypt", "S"});
    HostSim host(dir(), args);
    configure(host.port());
    start_session(host);
    std::vector<std::string> got;
    FakeLocalQueue::Item item;
    while (got.size() < 3 && local_.take(item)) got.push_back(item.bytes);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1], record("AONE RECORD IN A BLOCK ..."));
    EXPECT_EQ(got[2], record("BTWO RECORD IN THE SAME BLOCK"));
    EXPECT_EQ(session_->encriptar.load(), enciphered);
    if (enciphered) {
      // The session key must match the one derived from the same date passed to the simulator with
      // --date.
      EXPECT_EQ(session_->clave_sesion(), codec::session_key("ABCDEFGHI", "241231"));
    }
    next_case();
  }
}

// Each case feeds a malformed or cut stream after the answer and expects the reader to log its
// specific error and end the session.
TEST_F(WriterHostTest, BrokenHostStreamsEndTheSession) {
  struct Case {
    const char* name;
    const char* script;
    const char* line;
  } cases[] = {
      {"block longer than MMAX once decompressed", "kind3-fill 60000\n",
       "ReaderHost4242::Svc() ERROR EN DESCOMPRESION LARGO EXCESIVO 50000"},
      {"block length 2", "hex F0F0F0F201 000000000000000000000000000000\n",
       "ReaderHost4242::svc()=>ERROR (71) LEYENDO REGISTRO ZUR: bloque de largo 2, menor que su cabecera de 5 bytes"},
      {"block length 0", "hex F0F0F0F003 000000000000000000000000000000\n",
       "ReaderHost4242::svc()=>ERROR (71) LEYENDO REGISTRO ZUR: bloque de largo 0, menor que su cabecera de 5 bytes"},
      {"host closes in the middle of a record", "hex F0F0F1F0C1C1C1C1\nclose\n",
       "ReaderHost4242::svc()=>ERROR Desconexion"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostSim host(dir(), {"--send-after-answer", script(c.script)});
    configure(host.port());
    start_session(host);
    std::vector<std::string> data;
    expect_session_ended(&data);
    EXPECT_TRUE(logged(c.line));
    // Only the answer reaches the local queue, so nothing from the broken stream is relayed.
    ASSERT_EQ(data.size(), 1u) << "only the answer reaches the client";
    next_case();
  }
}

TEST_F(WriterHostTest, HeartbeatsBothWays) {
  HostSim host(dir(), {"--send-after-answer",
                       script("record AFIRST FROM THE HOST .....\nheartbeat\nrecord BSECOND FROM THE HOST ....\n")});
  configure(host.port());
  // A one-second heartbeat lets the idle writer send one while the test runs.
  start_session(host, 1);
  EXPECT_TRUE(host.saw("conn 1 heartbeat")) << "an idle writer sends the heartbeat record";
  EXPECT_TRUE(logged("WriterHost4242::svc()=>arma latido"));
  std::vector<std::string> got;
  FakeLocalQueue::Item item;
  while (got.size() < 3 && local_.take(item)) got.push_back(item.bytes);
  // Three items arrive: the answer and the two records. The host's heartbeat between them is not
  // passed to the local queue, so item 2 is the second record.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1], record("AFIRST FROM THE HOST ....."));
  EXPECT_EQ(got[2], record("BSECOND FROM THE HOST ...."));
  EXPECT_TRUE(logged("ReaderHost4242::svc()=>Respuesta al latido"));
}

TEST_F(WriterHostTest, FullLocalQueueEndsTheSessionAndStillHangsUp) {
  HostSim host(dir(), {"--send-after-answer",
                       script("record A0123456789012345678901234567890\nrecord B0123456789012345678901234567890\n"
                              "record C0123456789012345678901234567890\n")});
  configure(host.port());
  // A 64-byte mark fills the local queue almost at once, so the reader's enqueue of host records
  // fails.
  local_.getMsgQueue()->high_water_mark(64);
  local_.getMsgQueue()->low_water_mark(64);
  start_session(host);
  EXPECT_TRUE(logged("ReaderHost4242::svc()=>ERROR ENCOLANDO DATOS PARA LOCAL"));
  // Even after that failure the local writer still gets its hang-up, and the session ends through
  // this writer.
  expect_session_ended();
}

TEST_F(WriterHostTest, ShortAnswerIsRelayedWithoutBeingTakenAsTheAnswer) {
  // A 41-byte answer is relayed as is, but it is not long enough to be taken as the answer.
  HostSim host(dir(), {"--answer-size", "41", "--session", "42"});
  configure(host.port());
  start_session(host);
  FakeLocalQueue::Item item;
  ASSERT_TRUE(local_.take(item));
  EXPECT_EQ(item.bytes.size(), 41u);
  EXPECT_EQ(ascii(item.bytes).substr(27, 4), "0007");
  EXPECT_FALSE(session_->respuesta_msj7);
  // Since it was not taken as the answer, no session number is saved and BEX.id is never created.
  EXPECT_FALSE(std::filesystem::exists("BEX.id"));
}

TEST_F(WriterHostTest, EncryptionAskedWithoutSecretsEndsTheSession) {
  // load_secrets() is not called here, so the host asks for encryption that the agent cannot
  // provide.
  HostSim host(dir(), {"--encrypt", "S", "--session", "42"});
  configure(host.port());
  start_session(host);
  expect_session_ended();
  EXPECT_TRUE(logged("ReaderHost4242::svc()=>ERROR el host pide trafico cifrado y no hay secretos cargados"));
  EXPECT_FALSE(session_->key_defined());
}

TEST_F(WriterHostTest, UnwritableSessionFileLetsTheSessionGoOn) {
  // A directory named BEX.id makes opening it as a file fail, both when it is read and when the
  // answer is written.
  std::filesystem::create_directory("BEX.id");
  HostSim host(dir(), {"--session", "42", "--send-after-answer", script("record AAFTER THE ANSWER ..........\n")});
  configure(host.port());
  start_session(host);
  FakeLocalQueue::Item item;
  ASSERT_TRUE(local_.take(item));
  // The second item is the record sent after the answer, so the session went on despite the failed
  // write.
  ASSERT_TRUE(local_.take(item));
  EXPECT_EQ(item.bytes, record("AAFTER THE ANSWER .........."));
  EXPECT_TRUE(logged("ReaderHost4242::svc()=>ERROR: 21 Abriendo el archivo BEX.id"));
  EXPECT_TRUE(logged("WriterHost4242::iniciar()=>ERROR:: apertura BEX.id 21"));
  // With nothing readable, the presentation carries the session number 0000000000.
  EXPECT_NE(host.line_with("0007 agent=").find("session=0000000000"), std::string::npos);
}

TEST_F(WriterHostTest, LocalEndOfSessionMessagesEndTheWriter) {
  struct Case {
    const char* name;
    ACE_Message_Block::ACE_Message_Type type;
  } cases[] = {{"hang-up", ACE_Message_Block::MB_HANGUP},
               {"reader error", READERERROR},
               {"unknown kind", ACE_Message_Block::MB_USER + 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostSim host(dir(), {});
    configure(host.port());
    start_session(host);
    put(c.type);
    EXPECT_TRUE(host_test::eventually([&] { return acceptor_.ended.load(); }));
    EXPECT_TRUE(host.saw("closed by peer"));
    next_case();
  }
}

TEST_F(WriterHostTest, HangUpQueuedBeforeTheSessionIsReadyEndsIt) {
  HostSim host(dir(), {});
  configure(host.port());
  // Built without set_session() or a live session, and the hang-up is queued before iniciar(), so
  // it is the first thing the thread finds.
  writer_ = new WriterHost("WriterHost", 1, false, settings(), new QOL::Com_TCP(QOL::Com::CLIENTE));
  writer_->set_cola_lw(&local_);
  writer_->set_acceptor_2(&acceptor_);
  writer_->asignar_id(4242);
  put(ACE_Message_Block::MB_HANGUP);
  ASSERT_EQ(writer_->iniciar(), 0);
  EXPECT_TRUE(host_test::eventually([&] { return acceptor_.ended.load(); }));
  EXPECT_TRUE(logged("WriterHost4242::svc()=>Decolando STATUS WRITERERROR"));
  // The writer never became ready, since the hang-up came before the session started.
  EXPECT_FALSE(writer_->listo());
}

TEST_F(WriterHostTest, StopWakesAWriterWaitingOnItsQueue) {
  HostSim host(dir(), {});
  configure(host.port());
  const int descriptors = open_descriptors();
  start_session(host);
  const auto before = std::chrono::steady_clock::now();
  // detener() has to wake the thread blocked on its empty queue and return quickly, with the
  // thread ended.
  writer_->detener();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  EXPECT_EQ(writer_->thr_count(), 0u);
  EXPECT_TRUE(host.saw("closed by peer"));
  finish();
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_F(WriterHostTest, OutsideWorkingHoursTheProcessExitRunsWithMinusOne) {
  HostSim host(dir(), {});
  // Equal start and end times leave no working window, so the writer goes out of hours at once.
  configure(host.port(), "STARTTIME=00:00:00\nENDTIME=00:00:00\n");
  start_client();
  EXPECT_TRUE(host_test::eventually([&] { return acceptor_.ended.load(); }));
  EXPECT_GE(exit_calls.load(), 1);
  // The exit hook receives -1, the exit code this path is tested for.
  EXPECT_EQ(exit_code.load(), -1);
  EXPECT_TRUE(logged("WriterHost::desconectar...fuera de horario. Se reinicia"));
}

// Central addresses on other loopback numbers: nothing listens on 127.0.0.3.
TEST_F(WriterHostTest, PerClientWriterStartsWhereTheLeadWriterGotThrough) {
  struct Case {
    const char* name;
    int last_one;
    std::vector<std::string> attempts;
  } cases[] = {
      {"primary down, lead reached the secondary", 2, {"127.0.0.2"}},
      {"lead reached the primary, which is down now", 1, {"127.0.0.3", "127.0.0.2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostSim host(dir(), {}, "127.0.0.2");
    configure(host.port(), "IP_ZUR_1=127.0.0.3\nIP_ZUR_2=127.0.0.2\nIP_ZUR_3=127.0.0.3\n");
    // last_one tells a per-client writer which address the lead writer last reached. Its first
    // attempt goes there and then moves on.
    acceptor_.last_one = c.last_one;
    start_session(host);
    const std::string log = log_text();
    size_t from = 0;
    for (const std::string& address : c.attempts) {
      // Each search starts where the previous match was found, so the addresses must appear in the
      // log in the order given.
      from = log.find("dir_host=[" + address + ":", from);
      ASSERT_NE(from, std::string::npos) << address;
    }
    next_case();
  }
}

TEST_F(WriterHostTest, PerClientWriterGivesUpAfterEachAddressOnce) {
  // Port 9 on an address where nothing listens: every attempt fails.
  configure(9, "IP_ZUR_1=127.0.0.3\nIP_ZUR_2=127.0.0.3\nIP_ZUR_3=127.0.0.3\n");
  start_client();
  expect_session_ended();
  EXPECT_TRUE(logged("WriterHost4242::svc()=>saliendo perdida conexion al Host"));
  const std::string log = log_text();
  size_t attempts = 0;
  for (size_t at = log.find("host remoto no responde"); at != std::string::npos;
       at = log.find("host remoto no responde", at + 1)) {
    ++attempts;
  }
  // Three configured addresses give exactly three failed attempts, one per address, before giving
  // up.
  EXPECT_EQ(attempts, 3u);
}

TEST_F(WriterHostTest, LeadWriterRotatesOverTheCentralAddresses) {
  HostSim host(dir(), {}, "127.0.0.2");
  configure(host.port(), "IP_ZUR_1=127.0.0.3\nIP_ZUR_2=127.0.0.2\nIP_ZUR_3=127.0.0.3\n");
  FakeAcceptor acceptor;
  WriterHost lead("WriterHost", 1, false, settings(), new QOL::Com_TCP(QOL::Com::CLIENTE));
  // set_acceptor_1 makes this the lead writer. It opens the listening acceptor once the host is
  // reached instead of serving a client.
  lead.set_acceptor_1(&acceptor);
  ASSERT_EQ(lead.iniciar(), 0);
  EXPECT_TRUE(host_test::eventually([&] { return acceptor.opens.load() == 1; }));
  // Reaching the secondary sets last_one to 2 on the acceptor, which per-client writers then start
  // from.
  EXPECT_EQ(acceptor.last_one.load(), 2) << "per-client writers will start at the secondary";
  const std::string log = log_text();
  const size_t primary = log.find("dir_host=[127.0.0.3:");
  const size_t secondary = log.find("dir_host=[127.0.0.2:");
  ASSERT_NE(primary, std::string::npos);
  ASSERT_NE(secondary, std::string::npos);
  // The primary is tried first, and the secondary is only tried after it fails.
  EXPECT_LT(primary, secondary);
  EXPECT_TRUE(logged("WriterHost0::svc()=>esperando 1 segundos (ZURBEX) para reconexion"));
  const auto before = std::chrono::steady_clock::now();
  lead.detener();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
  EXPECT_FALSE(acceptor.listening) << "the listening socket is closed when the lead writer stops";
}

TEST_F(WriterHostTest, IdleLeadWriterEndsTheProcessWhenTheWorkingHoursEnd) {
  const int now = segundos_desde_medianoche();
  // The end time is now + 2 seconds, which must stay before midnight for the HH:MM:SS format to
  // hold.
  if (now > 86400 - 30) GTEST_SKIP() << "the window would wrap past midnight";
  char end[16];
  const int last = now + 2;
  // For example now = 3725 gives last = 3727, which prints as 01:02:07.
  std::snprintf(end, sizeof end, "%02d:%02d:%02d", last / 3600, last / 60 % 60, last % 60);
  HostSim host(dir(), {});
  configure(host.port(), std::string("ENDTIME=") + end + "\n");
  FakeAcceptor acceptor;
  WriterHost lead("WriterHost", 1, false, settings(), new QOL::Com_TCP(QOL::Com::CLIENTE));
  lead.set_acceptor_1(&acceptor);
  ASSERT_EQ(lead.iniciar(), 0);
  ASSERT_TRUE(host_test::eventually([&] { return acceptor.opens.load() == 1; }));
  EXPECT_EQ(exit_calls.load(), 0) << "inside the window the listening socket is opened and watched";
  // No client comes: the watch itself must notice the end of the window.
  EXPECT_TRUE(host_test::eventually([&] { return exit_calls.load() > 0; }, std::chrono::seconds(12)));
  EXPECT_EQ(exit_code.load(), -1);
  EXPECT_FALSE(acceptor.listening) << "the listening socket is closed before the process ends";
  EXPECT_TRUE(logged("WriterHost::desconectar...fuera de horario. Se reinicia"));
  // The lead is a local object, so it is stopped before its destructor runs at the end of the
  // test.
  lead.detener();
}

}  // namespace

namespace {

// The real interval: TEST=1 means one heartbeat per idle minute. Slow, so
// it only runs on request (--gtest_also_run_disabled_tests).
TEST_F(WriterHostTest, DISABLED_HeartbeatAfterAnIdleMinute) {
  HostSim host(dir(), {});
  configure(host.port(), "TEST=1\n");
  start_session(host);
  // With TEST=1 nothing is sent in the first 50 idle seconds, and a heartbeat comes in the 20
  // seconds after that.
  EXPECT_FALSE(host.saw("conn 1 heartbeat", std::chrono::seconds(50)));
  EXPECT_TRUE(host.saw("conn 1 heartbeat", std::chrono::seconds(20)));
}

}  // namespace
