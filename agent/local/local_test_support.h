#pragma once
// Test support for the local-side session tests (included by *_test.cpp
// only): a fake host side (the host writer's connection and queue sides), a
// loopback socket pair, and a fixture that gives each test a clean work state,
// its own settings and a log that can be read back.
#include <ace/INET_Addr.h>
#include <ace/OS_NS_sys_time.h>
#include <ace/SOCK_Acceptor.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/codec/Secretos.h"
#include "agent/config/Configuracion.h"
#include "agent/host/interfaces.h"
#include "agent/host/mensajes.h"
#include "agent/service/st_wrk.h"
#include "qolLog.h"

namespace local_test {

using Bytes = std::vector<unsigned char>;

template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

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
  cola_mensajes* getMsgQueue() override { return &queue_; }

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
  cola_mensajes queue_;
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

// A clean work state per test: its own current directory, settings loaded
// from text, no session key, no secrets, and a log at level 50 read back.
class LocalFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("zur_local_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    st_wrk& w = st_wrk::instancia();
    w.stop = 0;
    w.fuera_horario = 0;
    w.reiniciar_sesion();
    w.cfg = std::make_unique<Configuracion>();
    fijar_secretos(Secretos{});
    ::setenv("ZUR_LOCAL_TEST_ROOT", dir_.c_str(), 1);
    log_.reset(QOL::qolLog::crear_log("local", "log", "ZUR_LOCAL_TEST_ROOT", 0, 1));
    if (log_) log_->setNivel(50);
    w.log = log_.get();
  }
  void TearDown() override {
    st_wrk& w = st_wrk::instancia();
    w.log = nullptr;
    log_.reset();
    w.stop = 0;
    w.reiniciar_sesion();
    fijar_secretos(Secretos{});
    std::filesystem::current_path(previous_dir_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Short limits for tests, then `extra` lines (later keys win).
  void configure(const std::string& extra = "") {
    const std::string text =
        "[ZURBEX]\nTIMEOUT=1\nTMAX=50\nMMAX=50000\nTIME_QUEUE=2\nTCP_NODELAY=1\nTCP_KEEPALIVE=0\n" + extra;
    ASSERT_EQ(st_wrk::instancia().cfg->load_text(text), 0);
  }

  // Deployment secrets and a session key, as after a host answer asking for
  // enciphered traffic.
  void cipher_session() {
    Secretos s;
    s.cargados = true;
    s.semilla = "ABCDEFGHI";
    for (int i = 0; i < 16; ++i) s.iv[i] = static_cast<uint8_t>(i);
    fijar_secretos(s);
    std::array<uint8_t, 32> key{};
    for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(3 * i + 1);
    st_wrk::instancia().fijar_clave_sesion(key);
    st_wrk::instancia().encriptar = true;
  }

  std::string log_text() const {
    if (!log_) return "";
    std::ifstream in(log_->getRuta(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    return eventually([&] { return log_text().find(text) != std::string::npos; }, limit);
  }

 private:
  static inline std::atomic<int> counter_{0};
  std::filesystem::path previous_dir_;
  std::filesystem::path dir_;
  std::unique_ptr<QOL::qolLog> log_;
};

}  // namespace local_test
