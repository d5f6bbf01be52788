#pragma once
// One client application of the soak: while traffic is on, it opens a
// session on its connection slot, sends its hello and waits for the host's
// answer, sends the session's up stream while it checks the down stream
// record by record, and ends the session the way the plan says (it leaves
// when both streams are through, lets the host end it, or leaves half-way).
// Then it settles the session with the host's side of the ledger: both
// digests must agree with what was sent, and the host's connection must have
// ended too. One thread per worker.
#include <atomic>
#include <cstdint>
#include <random>
#include <thread>

#include "bench/soak/ledger.h"

namespace soak {

struct WorkerSettings {
  int slot = 1;
  Framing framing = Framing::Zur;
  int port = 0;  // the agent's listening port of the slot
  uint64_t seed = 1;
  bool kind3 = false;  // the host may pack its records into kind-3 blocks
};

class ClientWorker {
 public:
  ClientWorker(Ledger& ledger, const WorkerSettings& settings);
  ~ClientWorker();
  ClientWorker(const ClientWorker&) = delete;
  ClientWorker& operator=(const ClientWorker&) = delete;

  // Traffic on: the worker opens sessions one after another.
  void start();
  // Traffic off: a session in progress is left at once; returns when the
  // worker has settled it.
  void stop();

 private:
  void run();
  SessionPlan next_plan();
  void one_session();

  Ledger& ledger_;
  const WorkerSettings settings_;
  std::mt19937_64 random_;
  std::atomic<bool> on_{false};
  std::thread thread_;
};

}  // namespace soak
