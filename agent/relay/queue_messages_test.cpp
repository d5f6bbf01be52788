/*
 * Tests the shared queue operations on plain ACE queues that have no block cache: the
 * first-message layout, water marks from configuration text, a deadline already passed on a full
 * queue, and waking a blocked consumer without losing messages.
 */
#include "agent/relay/queue_messages.h"

#include <gtest/gtest.h>

#include <thread>

#include "agent/config/Configuracion.h"
#include "agent/config/settings.h"
#include "libqol-1.0/text_utils.h"

TEST(Primermsj, CarriesTheAgentCodeInEbcdic) {
  // A first record whose bytes 4..7 are the EBCDIC digits 1 2 3 4.
  const unsigned char record[] = {0xF0, 0xF0, 0xF1, 0xF2, 0xF1, 0xF2, 0xF3, 0xF4, 0xC1};
  // Bytes 4 to 7 become the agent code; byte 8 must not appear in the message.
  const auto msg = build_first_message(record);
  unsigned char ascii[10];
  ebcdic_a_ascii(msg.data(), ascii, 10);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(ascii), 10), "000901234.");
}

TEST(RelayQueue, WaterMarksFollowTheSettingsOnlyWhenPositive) {
  struct Case {
    const char* cfg;
    size_t high, low;
  } cases[] = {
      {"[Z]\nHOST_QUEUE_BUFFER_HIGH=1000\nHOST_QUEUE_BUFFER_LOW=500\n", 1000, 500},
      {"[Z]\nHOST_QUEUE_BUFFER_HIGH=0\n", 16384, 16384},
      {"[Z]\nHOST_QUEUE_BUFFER_HIGH=-5\nHOST_QUEUE_BUFFER_LOW=3\n", 16384, 16384},
  };
  for (const auto& c : cases) {
    Configuracion cfg;
    ASSERT_EQ(cfg.load_text(c.cfg), 0);
    message_queue cola;
    set_water_marks(&cola, read_settings(cfg, "Z"), nullptr, "T");
    EXPECT_EQ(cola.high_water_mark(), c.high) << c.cfg;
    EXPECT_EQ(cola.low_water_mark(), c.low) << c.cfg;
  }
}

TEST(RelayQueue, PastDeadlineFailsAtOnceOnAFullQueueAndReleasesTheBlock) {
  message_queue cola;
  cola.high_water_mark(10);
  // Ten bytes at a high mark of 10 fill the queue, so the next enqueue would have to wait.
  ASSERT_EQ(enqueue(&cola, make_block(ACE_Message_Block::MB_DATA, "0123456789", 10), nullptr), 0);
  const ACE_Time_Value past = deadline_from_now(-1);
  EXPECT_EQ(enqueue(&cola, make_block(ACE_Message_Block::MB_DATA, "x", 1), &past), -1);
  EXPECT_EQ(cola.message_count(), 1u);
  cola.flush();
}

TEST(RelayQueue, WakingTheQueueReleasesABlockedConsumerAndKeepsMessages) {
  message_queue cola;
  // A zero-length READERERROR block carries only its kind.
  ASSERT_EQ(enqueue(&cola, make_block(READERERROR, nullptr, 0), nullptr), 0);
  ACE_Message_Block* first = nullptr;
  ASSERT_EQ(cola.dequeue_head(first), 0);
  EXPECT_EQ(first->msg_type(), READERERROR);
  first->release();

  // A consumer blocked on an empty queue wakes with a failure; queued blocks stay.
  int result = 0, error = 0;
  std::thread blocked([&] {
    ACE_Message_Block* mb = nullptr;
    // The 5-second limit only bounds the test; wake_queue should end the wait long before it.
    ACE_Time_Value limit = deadline_from_now(5);
    result = cola.dequeue_head(mb, &limit);
    error = errno;
  });
  // The pause lets the consumer block before the wake.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  wake_queue(&cola, nullptr, "T");
  blocked.join();
  EXPECT_EQ(result, -1);
  EXPECT_EQ(error, ESHUTDOWN);
  ASSERT_EQ(enqueue(&cola, make_block(ACE_Message_Block::MB_DATA, "a", 1), nullptr), 0);
  // Waking with a message queued shows the message stays and the queue is ACTIVATED again.
  wake_queue(&cola, nullptr, "T");
  EXPECT_EQ(cola.message_count(), 1u);
  EXPECT_EQ(cola.state(), message_queue::ACTIVATED);
  cola.flush();
}
