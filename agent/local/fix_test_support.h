#pragma once
// Test support for the FIX-type relay tests (included by *_test.cpp only): a
// central host stand-in that accepts connections and records what each one
// sends, a client connection helper, and a whole FIX-type connection slot
// (acceptor, lead writer, reactor thread) on loopback ports.
#include <ace/Reactor.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <ace/Select_Reactor.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agent/host/WriterHostFix.h"
#include "agent/host/host_test_support.h"
#include "agent/local/Client_AcceptFix.h"
#include "tests/child_process.h"

namespace fix_test {

using host_test::eventually;

// A loopback port that no other test draws for a minute (see free_tcp_port).
inline int free_port() { return free_tcp_port(); }

// The central host: accepts every connection and keeps, per connection, the
// bytes it sent. The lead writer's connection tests show up as connections
// that send nothing.
class FakeHost {
 public:
  // `receive_buffer` > 0 makes every accepted connection's receive buffer
  // that small, so that a large message cannot be taken at once.
  explicit FakeHost(int receive_buffer = 0) {
    ACE_INET_Addr addr(static_cast<u_short>(0), "127.0.0.1");
    acceptor_.open(addr, 1);
    if (receive_buffer > 0) acceptor_.set_option(SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    ACE_INET_Addr bound;
    acceptor_.get_local_addr(bound);
    port_ = bound.get_port_number();
    thread_ = std::thread([this] { run(); });
  }
  ~FakeHost() {
    stop_ = true;
    acceptor_.close();
    thread_.join();
    std::lock_guard<std::mutex> guard(lock_);
    for (auto& c : conns_) {
      c->stream.close_writer();
      if (c->reader.joinable()) c->reader.join();
      c->stream.close();
    }
  }
  int port() const { return port_; }

  // Bytes received on connections that sent anything, joined in order of
  // the connections' arrival.
  std::string received(size_t index) {
    std::lock_guard<std::mutex> guard(lock_);
    size_t k = 0;
    for (auto& c : conns_) {
      std::lock_guard<std::mutex> data_guard(c->data_lock);
      if (c->data.empty()) continue;
      if (k++ == index) return c->data;
    }
    return "";
  }
  // Sends to the newest connection that has sent something.
  bool send_to_client_session(const std::string& bytes) {
    Conn* c = newest_active();
    return c && c->stream.send_n(bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // While paused, no connection reads: what the agent sends waits in the
  // socket buffers until they are full.
  void pause_reading(bool paused) { paused_ = paused; }
  // Drops the newest connection that has sent something.
  void drop_client_session() {
    Conn* c = newest_active();
    if (c) ACE_OS::shutdown(c->stream.get_handle(), ACE_SHUTDOWN_BOTH);
  }

 private:
  struct Conn {
    ACE_SOCK_Stream stream;
    std::thread reader;
    std::mutex data_lock;
    std::string data;
  };
  Conn* newest_active() {
    std::lock_guard<std::mutex> guard(lock_);
    for (auto it = conns_.rbegin(); it != conns_.rend(); ++it) {
      std::lock_guard<std::mutex> data_guard((*it)->data_lock);
      if (!(*it)->data.empty()) return it->get();
    }
    return nullptr;
  }
  void run() {
    while (!stop_) {
      auto c = std::make_unique<Conn>();
      ACE_Time_Value slice(0, 100 * 1000);
      if (acceptor_.accept(c->stream, nullptr, &slice) == -1) continue;
      Conn* raw = c.get();
      raw->reader = std::thread([this, raw] {
        char buf[4096];
        for (;;) {
          if (paused_ && !stop_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
          }
          const ssize_t n = raw->stream.recv(buf, sizeof buf);
          if (n <= 0) break;
          std::lock_guard<std::mutex> guard(raw->data_lock);
          raw->data.append(buf, static_cast<size_t>(n));
        }
      });
      std::lock_guard<std::mutex> guard(lock_);
      conns_.push_back(std::move(c));
    }
  }
  ACE_SOCK_Acceptor acceptor_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> paused_{false};
  std::thread thread_;
  std::mutex lock_;
  std::vector<std::unique_ptr<Conn>> conns_;
};

// A client application's connection to the agent.
class Client {
 public:
  bool connect(int port, std::chrono::milliseconds limit = std::chrono::seconds(8)) {
    return eventually(
        [&] {
          ACE_SOCK_Connector connector;
          ACE_INET_Addr addr(static_cast<u_short>(port), "127.0.0.1");
          ACE_Time_Value t(1);
          return connector.connect(stream_, addr, &t) == 0;
        },
        limit);
  }
  ~Client() { stream_.close(); }
  bool send(const std::string& bytes) {
    return stream_.send_n(bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }
  // Exactly `n` bytes, or what came before the limit or the close.
  std::string receive(size_t n, int seconds = 8) {
    std::string out(n, '\0');
    size_t got = 0;
    ACE_Time_Value t(seconds);
    stream_.recv_n(&out[0], n, &t, &got);
    out.resize(got);
    return out;
  }
  // True when the agent closed this connection within the limit.
  bool closed_by_agent(int seconds = 8) {
    char c;
    ACE_Time_Value t(seconds);
    return stream_.recv(&c, 1, &t) == 0;
  }
  void close() { stream_.close(); }

 private:
  ACE_SOCK_Stream stream_;
};

// One FIX-type connection slot as the orchestrator builds it, with its own
// reactor thread.
class Slot {
 public:
  explicit Slot(SharedSettings settings, int watch_seconds = 1)
      : reactor_(new ACE_Select_Reactor, true),
        acceptor_(new Client_AcceptFix(
            1, &reactor_, false, settings, [settings](int indice) -> std::unique_ptr<relay::HostHalf> {
              return std::make_unique<WriterHostFix>("WriterHostFix", indice, false, settings, nullptr);
            })) {
    lead_.reset(new WriterHostFix("WriterHostFix", 1, false, settings, new QOL::Com_TCP(QOL::Com::CLIENTE)));
    lead_->set_acceptor_1(acceptor_.get());
    lead_->set_watch_seconds(watch_seconds);
  }
  ~Slot() { stop(); }
  void start() {
    acceptor_->iniciar();
    reactor_thread_ = std::thread([this] {
      reactor_.owner(ACE_Thread::self());
      reactor_.run_reactor_event_loop();
    });
    lead_->iniciar();
  }
  void stop() {
    if (!lead_) return;
    st_wrk::instance().stop = 1;
    lead_->detener();
    lead_.reset();
    reactor_.end_reactor_event_loop();
    if (reactor_thread_.joinable()) reactor_thread_.join();
    acceptor_->close();
    acceptor_.reset();
  }
  Client_AcceptFix& acceptor() { return *acceptor_; }

 private:
  ACE_Reactor reactor_;
  std::unique_ptr<Client_AcceptFix> acceptor_;
  std::unique_ptr<WriterHostFix> lead_;
  std::thread reactor_thread_;
};

}  // namespace fix_test
