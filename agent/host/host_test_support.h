#pragma once
// Test support for the host-side relay tests (included by *_test.cpp only):
// the central-host simulator run as a child process on a free loopback port,
// a fake local writer queue, a fake acceptor, a log file that can be read
// back, and a fixture that gives each test a clean work state in its own
// temporary current directory.
#include <ace/OS_NS_fcntl.h>
#include <ace/OS_NS_unistd.h>
#include <ace/Process.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/config/Configuracion.h"
#include "agent/config/secrets_file.h"
#include "agent/config/settings.h"
#include "agent/relay/acceptor_link.h"
#include "agent/relay/host_half.h"
#include "agent/relay/interfaces.h"
#include "agent/relay/process_exit.h"
#include "agent/relay/st_wrk.h"
#include "libqol-1.0/text_utils.h"
#include "qolLog.h"

namespace host_test {

inline std::string ebcdic(std::string text) {
  ascii_a_ebcdic(text.data(), &text[0], static_cast<int>(text.size()));
  return text;
}

inline std::string ascii(std::string bytes) {
  ebcdic_a_ascii(bytes.data(), &bytes[0], static_cast<int>(bytes.size()));
  return bytes;
}

// A plain record in EBCDIC whose contents (kind byte first) are `text`.
inline std::string record(const std::string& text) {
  char head[16];
  std::snprintf(head, sizeof head, "%04d", static_cast<int>(text.size() + 3));
  return ebcdic(head + text);
}

// The host's answer to the presentation, in EBCDIC: date 241231 at 10, `type`
// at 27, session 0000000042 at 31 and `flag` at 41, `size` bytes in all.
inline std::string answer_record(const std::string& flag, size_t size = 60, const std::string& type = "0007") {
  std::string text = "0059R00000241231";
  text.resize(27, '0');
  text += type + "0000000042" + flag;
  text.resize(size, ' ');
  return ebcdic(text);
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Polls `condition` every 20 ms for up to `limit`.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(8)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// The simulator as a child process; its standard output goes to a file that
// the test reads line by line. Killed (TERM, then KILL) by the destructor.
class HostSim {
 public:
  HostSim(const std::string& dir, std::vector<std::string> args, const std::string& host = "127.0.0.1")
      : out_path_(dir + "/hostsim.out") {
    args.insert(args.begin(), {ZUR_BINARY_DIR "/hostsim", "--listen", host + ":0"});
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    ACE_Process_Options options;
    options.command_line(argv.data());
    const ACE_HANDLE out = ACE_OS::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    options.set_handles(ACE_INVALID_HANDLE, out, out);
    started_ = process_.spawn(options) != -1;
    options.release_handles();
    ACE_OS::close(out);
    if (started_) {
      eventually([&] { return output().find("listening on") != std::string::npos; });
      const std::string text = output();
      const size_t at = text.find("listening on " + host + ":");
      if (at != std::string::npos) port_ = std::atoi(text.c_str() + at + 14 + host.size());
    }
  }
  ~HostSim() {
    if (!started_) return;
    process_.kill(SIGTERM);
    ACE_Time_Value limit(5);
    if (process_.wait(limit) == 0) {
      process_.terminate();
      process_.wait();
    }
  }
  HostSim(const HostSim&) = delete;
  HostSim& operator=(const HostSim&) = delete;

  int port() const { return port_; }
  // Sends a signal to the simulator (SIGSTOP and SIGCONT make a host that
  // stops reading and reads again).
  void signal(int sig) { process_.kill(sig); }
  std::string output() const { return read_text(out_path_); }
  // True once some output line contains `text` (waits up to `limit`).
  bool saw(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(8)) const {
    return eventually([&] { return output().find(text) != std::string::npos; }, limit);
  }
  // The first output line that contains `text`, or "".
  std::string line_with(const std::string& text) const {
    std::istringstream in(output());
    for (std::string line; std::getline(in, line);) {
      if (line.find(text) != std::string::npos) return line;
    }
    return "";
  }

 private:
  std::string out_path_;
  ACE_Process process_;
  bool started_ = false;
  int port_ = 0;
};

// The local writer's queue side, without a local writer: the test reads what
// the host side puts there.
class FakeLocalQueue : public interface_msg_queue {
 public:
  FakeLocalQueue() = default;
  ~FakeLocalQueue() override { cola_.flush(); }
  message_queue* getMsgQueue() override { return &cola_; }

  struct Item {
    int type;
    std::string bytes;
  };
  // Takes the next block, waiting up to `limit`; false when none came.
  bool take(Item& item, std::chrono::milliseconds limit = std::chrono::seconds(8)) {
    ACE_Time_Value until = ACE_OS::gettimeofday();
    until += ACE_Time_Value(0, static_cast<suseconds_t>(limit.count() * 1000));
    ACE_Message_Block* mb = nullptr;
    if (cola_.dequeue_head(mb, &until) == -1) return false;
    item.type = mb->msg_type();
    item.bytes.assign(mb->rd_ptr(), mb->length());
    mb->release();
    return true;
  }
  // Takes blocks until an MB_HANGUP; the data blocks before it are returned.
  bool take_until_hangup(std::vector<std::string>& data, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    Item item;
    while (std::chrono::steady_clock::now() < end) {
      if (!take(item, std::chrono::milliseconds(100))) continue;
      if (item.type == ACE_Message_Block::MB_HANGUP) return true;
      data.push_back(item.bytes);
    }
    return false;
  }

 private:
  message_queue cola_;
};

// The acceptor as a host writer sees it.
class FakeAcceptor : public relay::AcceptorLink {
 public:
  int open() override {
    ++opens;
    listening = true;
    return 0;
  }
  int close() override {
    ++closes;
    listening = false;
    return 0;
  }
  int getconectados() override { return clients; }
  bool cerrado() const override { return !listening; }
  void desconectar(relay::HostHalf* who) override {
    ended_by = who;
    ended = true;
  }
  int last_ip() const override { return last_one; }
  void set_last_ip(int selector) override { last_one = selector; }

  std::atomic<int> opens{0}, closes{0}, clients{0}, last_one{1};
  std::atomic<bool> listening{false}, ended{false};
  std::atomic<relay::HostHalf*> ended_by{nullptr};
};

// A clean work state per test: its own temporary current directory, cleared
// stop flags, session state and secrets, a log at `log_level` that the test
// reads back, and the settings the test hands to what it builds (every key
// missing until it loads some). `name` tells the directories and log files
// of the test suites apart.
class WorkStateFixture : public ::testing::Test {
 protected:
  WorkStateFixture(std::string name, int log_level) : name_(std::move(name)), log_level_(log_level) {}

  void SetUp() override {
    previous_dir_ = std::filesystem::current_path();
    dir_ = std::filesystem::temp_directory_path() /
           ("zur_" + name_ + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    std::filesystem::current_path(dir_);
    st_wrk& w = st_wrk::instance();
    w.stop = 0;
    w.fuera_horario = 0;
    set_secrets(Secrets{});
    const std::string root_variable = "ZUR_TEST_ROOT_" + name_;
    ::setenv(root_variable.c_str(), dir_.c_str(), 1);
    log_.reset(QOL::qolLog::crear_log(name_.c_str(), "log", root_variable.c_str(), 0, 1));
    if (log_) log_->setNivel(log_level_);
    w.log = log_.get();
  }
  void TearDown() override {
    st_wrk& w = st_wrk::instance();
    w.log = nullptr;
    log_.reset();
    w.stop = 0;
    w.fuera_horario = 0;
    set_secrets(Secrets{});
    std::filesystem::current_path(previous_dir_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // Loads `text` into the test's configuration (later keys win over earlier
  // loads) and reads the settings again from all that was loaded.
  void load_settings(const std::string& text) {
    ASSERT_EQ(cfg_.load_text(text), 0);
    settings_ = std::make_shared<const Settings>(read_settings(cfg_, "ZURBEX"));
  }
  // Changes the settings read so far; what is built afterwards gets the change.
  template <class Change>
  void change_settings(Change change) {
    Settings changed = *settings_;
    change(changed);
    settings_ = std::make_shared<const Settings>(std::move(changed));
  }
  SharedSettings settings() const { return settings_; }

  std::string dir() const { return dir_.string(); }
  std::string log_text() const { return log_ ? read_text(log_->getRuta()) : ""; }
  bool logged(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(8)) const {
    return eventually([&] { return log_text().find(text) != std::string::npos; }, limit);
  }

 private:
  static inline std::atomic<int> counter_{0};
  const std::string name_;
  const int log_level_;
  std::filesystem::path previous_dir_;
  std::filesystem::path dir_;
  std::unique_ptr<QOL::qolLog> log_;
  Configuracion cfg_;
  SharedSettings settings_ = std::make_shared<const Settings>();
};

// The host-side tests' work state: a version text for the presentation, and a
// process-exit hook that records instead of exiting.
class HostFixture : public WorkStateFixture {
 public:
  static inline std::atomic<int> exit_code{0};
  static inline std::atomic<int> exit_calls{0};

 protected:
  HostFixture() : WorkStateFixture("host", 100) {}

  void SetUp() override {
    WorkStateFixture::SetUp();
    st_wrk::instance().verinfo = "V-TEST";
    exit_code = 0;
    exit_calls = 0;
    previous_hook_ = set_process_exit_hook(&record_exit);
  }
  void TearDown() override {
    set_process_exit_hook(previous_hook_);
    WorkStateFixture::TearDown();
  }

  // Loads the [ZURBEX] settings: the common ones for a loopback host on
  // `port`, then `extra` lines (later keys win).
  void configure(int port, const std::string& extra = "") {
    const std::string text =
        "[ZURBEX]\nIP_ZUR_1=127.0.0.1\nIP_ZUR_2=127.0.0.1\nIP_ZUR_3=127.0.0.1\nPORTTARGET_1=" + std::to_string(port) +
        "\nTIMEOUT=3\nTMAX=100\nMMAX=50000\nTEST=-1\nTRECONEXION=1\n"
        "STARTTIME=00:00:00\nENDTIME=23:59:59\n" +
        extra;
    load_settings(text);
  }

  // Writes ZURBEX.key in the test directory and loads it as the process secrets.
  void load_secrets() {
    const std::filesystem::path key = std::filesystem::path(dir()) / "ZURBEX.key";
    std::ofstream(key) << "[ZURBEX]\nSEMILLA=ABCDEFGHI\nIV=000102030405060708090A0B0C0D0E0F\n";
    std::filesystem::permissions(key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Secrets s;
    ASSERT_EQ(read_secrets_file(dir().c_str(), s, nullptr), 0);
    set_secrets(s);
  }

 private:
  static void record_exit(int code) {
    exit_code = code;
    ++exit_calls;
  }
  ProcessExitHook previous_hook_ = nullptr;
};

}  // namespace host_test
