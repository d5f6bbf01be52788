// A FIX-type connection slot end to end on loopback: client messages reach the
// host whole and in order however TCP cuts them, host messages and agent
// blocks reach the client, a dropped host session lets the client come back,
// and bad lead-ins end only their own session.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "agent/codec/Cifrado_Pool.h"
#include "agent/codec/Compresion_Pool.h"
#include "agent/local/fix_test_support.h"
#include "agent/relay/block_packing.h"
#include "agent/relay/record_layout_testing.h"

namespace {

using fix_test::Client;
using fix_test::FakeHost;
using fix_test::Slot;
using host_test::eventually;
using record_testing::fix_message;

class FixConnection : public host_test::HostFixture {
 protected:
  // `host_receive_buffer` > 0 gives the host small receive buffers, and
  // `extra` settings are added to the agent's.
  explicit FixConnection(int host_receive_buffer = 0, std::string extra = "")
      : host_(host_receive_buffer), extra_(std::move(extra)) {}

  void SetUp() override {
    HostFixture::SetUp();
    client_port_ = fix_test::free_port();
    configure(host_.port(), "TYPESOURCE_1=1\nROLINTERNO_1=G\nIPSOURCE_1=127.0.0.1\nPORTSOURCE_1=" +
                                std::to_string(client_port_) + "\nTIMEOUT=1\nTIME_QUEUE=2\n" + extra_);
    slot_ = std::make_unique<Slot>(settings());
    slot_->start();
  }
  void TearDown() override {
    slot_.reset();
    HostFixture::TearDown();
  }
  // A connected client whose session with the host is ready: its first
  // message has reached the host.
  void open_session(Client& client, size_t index) {
    ASSERT_TRUE(client.connect(client_port_));
    // The reader reads only once the host writer is ready: the logon waits
    // in the socket until then.
    const std::string logon = fix_message(60);
    ASSERT_TRUE(client.send(logon));
    ASSERT_TRUE(eventually([&] { return host_.received(index) == logon; })) << host_.received(index).size();
  }

  FakeHost host_;
  const std::string extra_;
  int client_port_ = 0;
  std::unique_ptr<Slot> slot_;
};

TEST_F(FixConnection, ClientMessagesArriveWholeAndInOrderHoweverTcpCutsThem) {
  Client client;
  open_session(client, 0);
  const std::string a = fix_message(123);  // 146 bytes in all
  ASSERT_EQ(a.size(), 146u);
  const std::string b = fix_message(40);
  const std::string c = fix_message(9000);
  // One message in two segments with a pause between them.
  ASSERT_TRUE(client.send(a.substr(0, 13)));
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  ASSERT_TRUE(client.send(a.substr(13)));
  // Two messages back to back in one segment, then a large one.
  ASSERT_TRUE(client.send(b + a));
  ASSERT_TRUE(client.send(c));
  const std::string expected = fix_message(60) + a + b + a + c;
  EXPECT_TRUE(eventually([&] { return host_.received(0) == expected; })) << host_.received(0).size();
}

TEST_F(FixConnection, HostMessagesAndUnpackedBlocksReachTheClient) {
  Client client;
  open_session(client, 0);
  const std::string report = fix_message(200);
  ASSERT_TRUE(host_.send_to_client_session(report));
  EXPECT_EQ(client.receive(report.size()), report);

  // An agent block of three records goes to the client as the three records.
  const std::string records =
      record_testing::plain(30, 'a') + record_testing::plain(24, 'b') + record_testing::plain(40, 'c');
  Compresion_Pool compresion;
  Cifrado_Pool cifrado;
  std::vector<block_packing::PackedUnit> units;
  ASSERT_EQ(block_packing::pack(record_testing::bytes(records), records.size(), false, compresion.compressor(),
                                cifrado.cipher_pool(), units),
            block_packing::pack_result::ok);
  ASSERT_EQ(units.size(), 1u);
  std::string block(units[0].bytes.begin(), units[0].bytes.end());
  ASSERT_GE(block.size(), 20u);
  ASSERT_TRUE(host_.send_to_client_session(block));
  EXPECT_EQ(client.receive(records.size()), records);
  EXPECT_TRUE(logged("info DESCOMPRESION OK length actual 94"));
}

TEST_F(FixConnection, AClientWithoutAWholeFirstMessageIsClosedAfterTimeoutAndTheNextIsServed) {
  const struct {
    const char* name;
    std::string sent;  // and then nothing more
  } cases[] = {
      {"nothing at all", ""},
      {"part of a lead-in", "8=FIX.4.4\x01"},
      {"a lead-in without the rest", fix_message(60).substr(0, 30)},
  };
  size_t served = 0;  // host connections that have received something
  size_t closed = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Client idle;
      ASSERT_TRUE(idle.connect(client_port_, std::chrono::seconds(15)));
      if (!c.sent.empty()) {
        ASSERT_TRUE(idle.send(c.sent));
      }
      EXPECT_TRUE(idle.closed_by_agent(20)) << "TIMEOUT is 1 s";
    }
    ++closed;
    EXPECT_TRUE(eventually([&] {
      const std::string text = log_text();
      const std::string line =
          "::svc()=>ERROR el cliente no envio su primer registro en 1 segundos: se cierra la sesion";
      size_t seen = 0;
      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++seen;
      return seen == closed;
    }));
    Client next;
    open_session(next, served++);
    next.close();
    ASSERT_TRUE(eventually([&] { return slot_->acceptor().getconectados() == 0; }, std::chrono::seconds(10)));
  }
}

TEST_F(FixConnection, AfterTheHostDropsTheSessionTheClientComesBack) {
  {
    Client first;
    open_session(first, 0);
    EXPECT_EQ(slot_->acceptor().getconectados(), 1);
    host_.drop_client_session();
    EXPECT_TRUE(first.closed_by_agent());
  }
  ASSERT_TRUE(eventually([&] { return slot_->acceptor().getconectados() == 0; }));
  Client second;
  open_session(second, 1);
  const std::string order = fix_message(80);
  ASSERT_TRUE(second.send(order));
  EXPECT_TRUE(eventually([&] { return host_.received(1) == fix_message(60) + order; }));
  // The first pair has been destroyed; only the live one is kept.
  EXPECT_TRUE(eventually([&] { return slot_->acceptor().live_sessions() == 1u; }));
}

struct BadInput {
  const char* name;
  std::string bytes;
  const char* logged;
};

TEST_F(FixConnection, BadInputEndsOnlyThatSession) {
  using record_testing::lead_in;
  const std::vector<BadInput> cases = {
      {"block length 19", lead_in(std::string("0019\x01", 5)), "ERROR LONGITUD (19),(20),(9993) INVALIDA"},
      {"body length too large",
       lead_in("8=FIX.4.4\x01"
               "9=9999\x01"),
       "ERROR LONGITUD (10023),(20),(9993) INVALIDA"},
      {"body length not a number",
       lead_in("8=FIX.4.4\x01"
               "9=abc\x01"),
       "LEYENDO REGISTRO ZUR"},
      {"half a message, then silence", fix_message(300).substr(0, 100), "ERROR RECIBIENDO DATOS"},
  };
  size_t session = 0;
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    open_session(client, session++);
    ASSERT_TRUE(client.send(c.bytes));
    EXPECT_TRUE(client.closed_by_agent(10));
    EXPECT_TRUE(logged(c.logged));
  }
  // The agent still serves.
  Client good;
  open_session(good, session);
}

// Small socket buffers on both sides of the host connection: no message of
// a few kilobytes goes out in one piece.
class FixConnectionSmallHostBuffers : public FixConnection {
 protected:
  FixConnectionSmallHostBuffers() : FixConnection(2048, "TCP_SNDBUF=2048\n") {}
};

TEST_F(FixConnectionSmallHostBuffers, MessagesLargerThanTheHostTakesAtOnceArriveWhole) {
  Client client;
  open_session(client, 0);
  const std::string largest = fix_message(9969);
  ASSERT_EQ(largest.size(), 9993u);
  const std::string expected = fix_message(60) + largest + fix_message(5000) + largest;
  ASSERT_TRUE(client.send(expected.substr(fix_message(60).size())));
  EXPECT_TRUE(eventually([&] { return host_.received(0) == expected; })) << host_.received(0).size();
}

TEST_F(FixConnectionSmallHostBuffers, AHostThatStopsTakingDataEndsOnlyThatSession) {
  Client stalled;
  open_session(stalled, 0);
  host_.pause_reading(true);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(stalled.send(fix_message(9000)));
  // The write to the host gives up after TIMEOUT and the client is let go.
  EXPECT_TRUE(logged("ERROR enviando a HOST"));
  EXPECT_TRUE(stalled.closed_by_agent(10));
  host_.pause_reading(false);
  // The agent still serves.
  Client next;
  open_session(next, 1);
}

}  // namespace
