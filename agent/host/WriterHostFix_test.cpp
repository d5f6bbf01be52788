// The FIX-type lead host writer: how long it sleeps through closed hours, that
// a stop request ends that sleep at once, and that an idle listener is closed
// after one look and opened again after the next connection test.
#include "agent/host/WriterHostFix.h"

#include <gtest/gtest.h>

#include <chrono>

#include "agent/local/fix_test_support.h"
#include "libqol-1.0/text_utils.h"
#include "qolLog.h"

namespace {

using host_test::eventually;

class WriterHostFixLead : public host_test::HostFixture {
 protected:
  fix_test::FakeHost host_;
};

TEST_F(WriterHostFixLead, StopEndsTheNightSleepWithinASecond) {
  // A one-second window twelve hours away: now is outside it.
  const int opening = (segundos_desde_medianoche() + 43200) % 86400;
  char window[64];
  std::snprintf(window, sizeof window, "STARTTIME=%02d:%02d:%02d\nENDTIME=%02d:%02d:%02d\n", opening / 3600,
                opening / 60 % 60, opening % 60, opening / 3600, opening / 60 % 60, opening % 60);
  configure(host_.port(),
            std::string("PORTSOURCE_1=") + std::to_string(fix_test::free_port()) + "\nIPSOURCE_1=127.0.0.1\n" + window);
  st_wrk::instance().log->setNivel(300);
  fix_test::Slot slot(settings());
  slot.start();
  ASSERT_TRUE(logged("se duerme"));
  EXPECT_EQ(st_wrk::instance().fuera_horario.load(), 1);
  st_wrk::instance().stop = 1;
  EXPECT_TRUE(logged("salir del writerhost0", std::chrono::milliseconds(1500)));
  EXPECT_TRUE(logged("fuerahorario=0", std::chrono::milliseconds(500)));
  EXPECT_EQ(st_wrk::instance().fuera_horario.load(), 0);
}

TEST_F(WriterHostFixLead, IdleListenerIsClosedAndOpenedAgain) {
  const int port = fix_test::free_port();
  configure(host_.port(), "PORTSOURCE_1=" + std::to_string(port) + "\nIPSOURCE_1=127.0.0.1\n");
  st_wrk::instance().log->setNivel(300);
  fix_test::Slot slot(settings(), 1);
  slot.start();
  ASSERT_TRUE(logged("se ejecuto acceptor_1.close 2"));
  const auto opens = [this] {
    const std::string text = log_text();
    size_t count = 0;
    for (size_t at = text.find("Client_AcceptFix::open H="); at != std::string::npos;
         at = text.find("Client_AcceptFix::open H=", at + 1)) {
      ++count;
    }
    return count;
  };
  // Opened again after the next connection test: a client gets in.
  ASSERT_TRUE(eventually([&] { return opens() >= 2; }));
  fix_test::Client client;
  EXPECT_TRUE(client.connect(port));
}

}  // namespace
