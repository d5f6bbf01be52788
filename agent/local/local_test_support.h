#pragma once
// Test support for the local-side session tests (included by *_test.cpp
// only): a fake host side (the host writer's connection and queue sides), a
// loopback socket pair, and a fixture on the shared clean work state of
// host_test_support.h with the local side's settings.
#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "agent/config/Configuracion.h"
#include "agent/config/secrets_file.h"
#include "agent/host/host_test_support.h"
#include "agent/relay/interfaces.h"
#include "agent/relay/queue_messages.h"
#include "agent/relay/session_state.h"
#include "agent/relay/st_wrk.h"

namespace local_test {

using Bytes = std::vector<unsigned char>;

using host_test::eventually;

inline ACE_Time_Value from_now(std::chrono::milliseconds ms) {
  ACE_Time_Value tv;
  tv.msec(static_cast<long>(ms.count()));
  return ACE_OS::gettimeofday() + tv;
}

// What a LocalReader and LocalWriter see of their host writer: a queue the
// test drains, a `listo` the test sets, and the id the writer assigns.
class FakeHostSide : public interface_conexion, public interface_msg_queue {
 public:
  struct Item {
    int type = 0;
    Bytes bytes;
  };

  bool listo() override { return ready; }
  int informar_conectado(int) override { return 0; }
  int informar_desconectado(int) override { return 0; }
  int asignar_id(int id) override {
    assigned_id = id;
    return 0;
  }
  int puerto_local() override { return 0; }
  message_queue* getMsgQueue() override { return &queue_; }

  // The next block, waiting up to `limit`; false when none came.
  bool take(Item& item, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    ACE_Time_Value until = from_now(limit);
    ACE_Message_Block* mb = nullptr;
    if (queue_.dequeue_head(mb, &until) == -1) return false;
    item.type = mb->msg_type();
    item.bytes.assign(mb->rd_ptr(), mb->rd_ptr() + mb->length());
    mb->release();
    return true;
  }
  // Data blocks until the MB_HANGUP (true) or the limit (false); a READERERROR
  // before the hang-up is noted in `reader_error`.
  bool take_until_hangup(std::vector<Bytes>& data, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    Item item;
    while (std::chrono::steady_clock::now() < end) {
      if (!take(item, std::chrono::milliseconds(50))) continue;
      if (item.type == ACE_Message_Block::MB_HANGUP) return true;
      if (item.type == READERERROR) {
        reader_error = true;
        continue;
      }
      data.push_back(item.bytes);
    }
    return false;
  }

  std::atomic<bool> ready{true};
  std::atomic<int> assigned_id{0};
  bool reader_error = false;

 private:
  message_queue queue_;
};

// A connected loopback pair: `client` is the test's end, `server` is handed
// to the code under test (accepted into the stream it gives).
class LoopbackPair {
 public:
  explicit LoopbackPair(ACE_SOCK_Stream& server) {
    ACE_INET_Addr any(static_cast<u_short>(0), "127.0.0.1");
    if (listener_.open(any, 1) == -1) return;
    ACE_INET_Addr bound;
    listener_.get_local_addr(bound);
    ACE_SOCK_Connector connector;
    if (connector.connect(client, bound) == -1) return;
    ok = listener_.accept(server) != -1;
    listener_.close();
  }
  ~LoopbackPair() { client.close(); }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  bool send(const Bytes& b) { return client.send_n(b.data(), b.size()) == static_cast<ssize_t>(b.size()); }
  // Exactly `n` bytes, or fewer when the limit passes or the peer closes.
  Bytes receive(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    Bytes b(n);
    ACE_Time_Value tv;
    tv.msec(static_cast<long>(limit.count()));
    size_t got = 0;
    client.recv_n(b.data(), n, &tv, &got);
    b.resize(got);
    return b;
  }
  // True when the peer closed its sending side within the limit.
  bool sees_end(std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    char c;
    ACE_Time_Value tv;
    tv.msec(static_cast<long>(limit.count()));
    return client.recv(&c, 1, &tv) == 0;
  }

  ACE_SOCK_Stream client;
  bool ok = false;

 private:
  ACE_SOCK_Acceptor listener_;
};

// A clean work state per test (host_test::WorkStateFixture) with a log at
// level 50, the local side's short settings and an enciphered session.
// The session state the local tests give to the readers and writers they
// make, as a host reader would fill it; fresh for every test.
inline std::unique_ptr<relay::SessionState>& test_session_slot() {
  static std::unique_ptr<relay::SessionState> slot = std::make_unique<relay::SessionState>();
  return slot;
}
inline relay::SessionState& test_session() { return *test_session_slot(); }
inline void reset_test_session() { test_session_slot() = std::make_unique<relay::SessionState>(); }

// Copies the test session's answer, cipher flag and key into `to`.
inline void copy_test_session(relay::SessionState& to) {
  to.respuesta_msj7 = test_session().respuesta_msj7.load();
  to.encriptar = test_session().encriptar.load();
  if (test_session().key_defined()) to.set_session_key(test_session().clave_sesion());
}

class LocalFixture : public host_test::WorkStateFixture {
 protected:
  LocalFixture() : WorkStateFixture("local", 50) {}
  void SetUp() override {
    WorkStateFixture::SetUp();
    reset_test_session();
  }

  // Short limits for tests, then `extra` lines (later keys win). TIMEOUT
  // leaves a writer's session whose client sends nothing (most writer tests)
  // a good while before it is closed as an idle one, even on a slow build;
  // a test that needs short writes sets it.
  void configure(const std::string& extra = "") {
    const std::string text =
        "[ZURBEX]\nTIMEOUT=10\nTMAX=50\nMMAX=50000\nTIME_QUEUE=2\nTCP_NODELAY=1\nTCP_KEEPALIVE=0\n" + extra;
    load_settings(text);
  }

  // Deployment secrets and a session key, as after a host answer asking for
  // enciphered traffic.
  void cipher_session() {
    Secrets s;
    s.loaded_count = true;
    s.semilla = "ABCDEFGHI";
    for (int i = 0; i < 16; ++i) s.iv[i] = static_cast<uint8_t>(i);
    set_secrets(s);
    std::array<uint8_t, 32> key{};
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(3 * i + 1);
    test_session().set_session_key(key);
    test_session().encriptar = true;
  }
};

}  // namespace local_test
