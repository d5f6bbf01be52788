#pragma once
// The soak's central host: listens on every (address, port) pair the agent's
// central addresses and connection slots name, answers each connection's
// presentation (or FIX logon) as the central host does, checks every record
// the agent relays up against the session's stream (blocks opened with the
// system zlib, deciphered with the session key of its own answer), and sends
// the session's down stream back, some of it packed into kind-3 blocks and
// with heartbeats between. The soak can take one address down (its listeners
// closed, its connections dropped) or the whole host, and bring them back.
// One thread accepts; each connection has a reading and a sending thread.
#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/soak/ledger.h"

namespace soak {

struct HostPort {
  int port = 0;
  Framing framing = Framing::Zur;
  std::string cipher_flag = "N";  // the answer's flag: "S" asks the agent to encipher
};

class CentralHost {
 public:
  CentralHost(Ledger& ledger, std::vector<std::string> addresses, std::vector<HostPort> ports);
  ~CentralHost();
  CentralHost(const CentralHost&) = delete;
  CentralHost& operator=(const CentralHost&) = delete;

  // Starts listening everywhere; false with `why` when a listener fails.
  bool start(std::string& why);
  // Closes everything and joins every thread.
  void stop();
  // Takes address `index` (or, with `all`, every address) down or up again.
  // Going down closes the listeners and drops their connections at once.
  void set_up(size_t index, bool up);
  void set_all_up(bool up);
  // Connections still open (a session's or the lead host writer's test).
  size_t open_connections();

  uint64_t blocks_opened() const { return blocks_opened_.load(); }
  uint64_t kind3_sent() const { return kind3_sent_.load(); }
  uint64_t heartbeats_sent() const { return heartbeats_sent_.load(); }
  uint64_t connections() const { return connections_.load(); }

 private:
  struct Listener {
    size_t address = 0;
    size_t port = 0;
    int fd = -1;
    bool want_up = true;
  };
  struct Connection;

  void accept_loop();
  void apply_wishes();  // opens and closes listeners as wanted (accept thread)
  void serve(Connection* c);
  void send_down(Connection* c);
  void reap(bool all);

  Ledger& ledger_;
  const std::vector<std::string> addresses_;
  const std::vector<HostPort> ports_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;  // listeners_ wishes and connections_
  std::vector<Listener> listeners_;
  std::list<std::unique_ptr<Connection>> connections_list_;
  std::atomic<uint64_t> blocks_opened_{0}, kind3_sent_{0}, heartbeats_sent_{0}, connections_{0};
};

}  // namespace soak
