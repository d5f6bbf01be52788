/*
 * serve opens one listening socket per --listen address and fails at once if any address cannot be
 * opened. It then checks the open sockets every 100 ms with select, and runs each accepted
 * connection on its own thread through Connection::run, with all of them sharing one Shared
 * object. Threads that have finished are joined on each pass. A listening pause closes the sockets
 * and later reopens them on the ports first bound. The loop ends on the stop flag or on
 * --exit-after; it then sets stop and joins every connection thread that is left.
 */
#include "tools/hostsim/server.h"

#include <ace/ACE.h>
#include <ace/Handle_Set.h>
#include <ace/INET_Addr.h>
#include <ace/SOCK_Acceptor.h>

#include <chrono>
#include <cstring>
#include <list>
#include <memory>
#include <thread>

#include "tools/hostsim/connection.h"

namespace hostsim {

namespace {

struct Listener {
  Endpoint asked;
  ACE_INET_Addr bound;
  ACE_SOCK_Acceptor acceptor;
  bool open = false;
};

// The thread sets `done` as its last step, so the main loop can join it without blocking. A
// std::list keeps each Worker at a fixed address while others are added or erased, which the
// thread's reference to it needs.
struct Worker {
  std::thread thread;
  std::atomic<bool> done{false};
};

std::string text_of(const ACE_INET_Addr& a) {
  char host[64] = {};
  a.get_host_addr(host, sizeof host);
  return std::string(host) + ":" + std::to_string(a.get_port_number());
}

// On a reopen the port first bound is used, so a listener asked for port 0 comes back on the same
// port. The backlog is 1.
bool open_listener(Listener& l, Reporter& out) {
  ACE_INET_Addr addr;
  if (l.bound.get_port_number() != 0) {
    addr = l.bound;  // reopen on the port first bound
  } else if (addr.set(static_cast<u_short>(l.asked.port), l.asked.host.c_str()) == -1) {
    out.line("error cannot resolve " + l.asked.host);
    return false;
  }
  if (l.acceptor.open(addr, 1) == -1) {
    out.line("error cannot listen on " + text_of(addr) + ": " + std::strerror(errno));
    return false;
  }
  // The address actually bound is stored, so "listening on" shows the real port even when port 0
  // was asked for.
  l.acceptor.get_local_addr(l.bound);
  l.open = true;
  out.line("listening on " + text_of(l.bound));
  return true;
}

void close_listeners(std::vector<std::unique_ptr<Listener>>& listeners) {
  for (auto& l : listeners) {
    if (l->open) l->acceptor.close();
    l->open = false;
  }
}

}  // namespace

int serve(const Options& options, const std::vector<Action>& script, Reporter& out, std::atomic<bool>& stop,
          std::atomic<bool>& pause_request) {
  std::vector<std::unique_ptr<Listener>> listeners;
  for (const Endpoint& e : options.listen) {
    listeners.push_back(std::make_unique<Listener>());
    listeners.back()->asked = e;
    if (!open_listener(*listeners.back(), out)) {
      close_listeners(listeners);
      return 1;
    }
  }
  Shared shared{options, script, out, stop};
  std::list<Worker> workers;
  int accepted = 0;
  int finished = 0;
  using Clock = std::chrono::steady_clock;
  Clock::time_point paused_until{};
  bool paused = false;
  while (!stop) {
    // exchange clears the request. A request without --pause-listen is dropped, and every new
    // request starts a full pause again from now.
    if (pause_request.exchange(false) && options.pause_listen > 0) {
      paused_until = Clock::now() + std::chrono::seconds(options.pause_listen);
    }
    const bool want_pause = Clock::now() < paused_until;
    if (want_pause && !paused) {
      close_listeners(listeners);
      paused = true;
      out.line("paused listening for " + std::to_string(options.pause_listen) + " s");
    } else if (!want_pause && paused) {
      paused = false;
      for (auto& l : listeners) open_listener(*l, out);
    }

    ACE_Handle_Set ready;
    for (auto& l : listeners) {
      if (l->open) ready.set_bit(l->acceptor.get_handle());
    }
    ACE_Time_Value wait(0, 100 * 1000);
    // While paused no listener is open and select is skipped; the 100 ms sleep keeps the loop
    // checking for stop and for the end of the pause.
    if (ready.num_set() == 0 || ACE::select(static_cast<int>(ready.max_set()) + 1, ready, &wait) <= 0) {
      if (ready.num_set() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
      for (auto& l : listeners) {
        if (!l->open || !ready.is_set(l->acceptor.get_handle())) continue;
        ACE_SOCK_Stream stream;
        ACE_INET_Addr peer;
        if (l->acceptor.accept(stream, &peer) == -1) continue;
        const int id = ++accepted;
        out.line("conn " + std::to_string(id) + " accepted from " + text_of(peer) + " on " + text_of(l->bound));
        workers.emplace_back();
        Worker& w = workers.back();
        // The stream is copied into the thread. `shared` and `w` are captured by reference; both
        // outlive the thread, because every thread is joined before serve returns and a Worker is
        // erased only after its join.
        w.thread = std::thread([id, stream, &shared, &w]() {
          Connection(id, stream, shared).run();
          w.done = true;
        });
        // An accepted connection starts a pause on the next pass of the loop.
        if (options.pause_listen > 0) pause_request = true;
      }
    }
    for (auto it = workers.begin(); it != workers.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = workers.erase(it);
      ++finished;
    }
    // --exit-after counts connections that have closed, not connections that were accepted.
    if (options.exit_after > 0 && finished >= options.exit_after) break;
  }
  // stop is set here for the --exit-after case as well; the connection threads get it through
  // Shared before they are joined.
  stop = true;
  close_listeners(listeners);
  for (Worker& w : workers) w.thread.join();
  out.line("stopped");
  return 0;
}

}  // namespace hostsim
