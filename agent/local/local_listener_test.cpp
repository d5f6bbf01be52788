/*
 * Tests the shared listening steps on the local fixture's clean work state and log. They check the
 * address and port each connection resolves to, when the non-loopback warning is written, and when
 * prepare_to_listen returns at once or refuses because a stop was asked.
 */
#include "agent/local/local_listener.h"

#include <gtest/gtest.h>

#include "agent/local/local_test_support.h"

namespace {

class LocalListenerTest : public local_test::LocalFixture {};

TEST_F(LocalListenerTest, EveryConnectionListensOnTheFirstAddressWithItsOwnPort) {
  configure("IPSOURCE_1=127.0.0.1\nIPSOURCE_2=127.0.0.2\nPORTSOURCE_1=5800\nPORTSOURCE_2=5801\n");
  struct Case {
    int indice;
    const char* host;
    int port;
  } cases[] = {
      {1, "127.0.0.1", 5800},
      {2, "127.0.0.1", 5801},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.indice);
    ACE_INET_Addr direccion;
    local::resolve_listen_address("Client_Accept", 3, c.indice, *settings(), direccion);
    EXPECT_EQ(local::listen_address_text(direccion), c.host);
    EXPECT_EQ(direccion.get_port_number(), c.port);
  }
  EXPECT_TRUE(logged("Client_Accept::iniciar()=>buscando=PORTSOURCE_2"));
  EXPECT_TRUE(logged("Client_Accept::iniciar()=>DIR=[127.0.0.1:5801]"));
}

TEST_F(LocalListenerTest, AnAddressBeyondLoopbackIsAWarningAtStart) {
  const struct {
    const char* ipsource;
    bool warned;
  } cases[] = {
      {"127.0.0.1", false},
      {"127.0.0.2", false},
      {"0.0.0.0", true},
      {"192.0.2.7", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ipsource);
    configure(std::string("IPSOURCE_1=") + c.ipsource + "\nPORTSOURCE_1=5800\n");
    ACE_INET_Addr direccion;
    // Each case searches only the log text its own call added, because earlier cases' lines stay
    // in the log.
    const std::string before = log_text();
    local::resolve_listen_address("Client_Accept", 3, 1, *settings(), direccion);
    const std::string line = std::string("Client_Accept::iniciar()=>AVISO: escucha en ") + c.ipsource +
                             ":5800, que no es loopback: otras maquinas pueden conectarse\n";
    const std::string added = log_text().substr(before.size());
    EXPECT_EQ(added.find(line) != std::string::npos, c.warned) << added;
  }
}

TEST_F(LocalListenerTest, OpeningWaitsOnlyWhileNoStopIsAsked) {
  ACE_INET_Addr direccion(static_cast<u_short>(0), "127.0.0.1");
  // A freshly built acceptor holds no handle, so the wait loop never runs and no waiting line is
  // written.
  ACE_SOCK_Acceptor free_space;
  EXPECT_TRUE(local::prepare_to_listen("Client_AcceptFix", free_space, direccion)) << "nothing held: listen at once";
  EXPECT_EQ(log_text().find("esperando se libere escucha"), std::string::npos);

  // With the stop already set, the call returns false before any waiting and logs "open detener".
  st_wrk::instance().stop = 1;
  EXPECT_FALSE(local::prepare_to_listen("Client_AcceptFix", free_space, direccion));
  EXPECT_TRUE(logged("Client_AcceptFix::open detener"));
}

}  // namespace
