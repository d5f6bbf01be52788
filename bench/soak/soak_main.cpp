// relay_soak: runs a real Enlace for a given time between client applications
// and a central host of its own, and keeps breaking things on purpose. Three
// connection slots: 1 packs and enciphers (MCAS, the host answers "S"), 2 is
// FIX-type, 3 packs without ciphering. Clients open and close sessions one
// after another with records of random sizes both ways, short ones included;
// the host takes its first address down (failover to the others) and
// restarts altogether. Phases of traffic alternate with quiet moments in
// which the agent must come back to its idle threads, descriptors and memory.
// Every record is checked byte by byte and in order at its receiving end, and
// each stream's digest at both ends must agree. The report: sessions served,
// bytes relayed and verified, errors by kind, the agent's figures per phase.
// Exit 0 only without a single error.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/config/secrets_file.h"
#include "bench/relay/net.h"
#include "bench/soak/agent_process.h"
#include "bench/soak/central_host.h"
#include "bench/soak/client_worker.h"

namespace {

using soak::Clock;
using namespace std::chrono_literals;

// Printed for --help and after any parse error.
const char kUsage[] =
    "usage: relay_soak --enlace PROGRAM --key ZURBEX.key [options]\n"
    "  --seconds N         traffic time in all (default 60); quiet moments come on top\n"
    "  --phase N           seconds per phase (default: a third of the time, at most 60)\n"
    "  --work DIR          where the instance is laid out (default: a new folder in /tmp)\n"
    "  --seed N            seed of the sessions' plans (default 1)\n"
    "  --memory-allowance MIB  growth of the agent's resident memory over its idle level\n"
    "                      allowed after a phase (default 8)\n";

// phase 0 means main derives it from seconds.
struct Options {
  std::string enlace, key, work;
  int seconds = 60;
  int phase = 0;
  uint64_t seed = 1;
  double memory_allowance_mib = 8;
};

// Every option takes a value, so a last argument without one is rejected whatever it is; atoi,
// strtoull and atof read a non-number as 0.
bool parse(int argc, char** argv, Options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      error = "missing value or unknown option: " + arg;
      return false;
    }
    const std::string v = argv[++i];
    if (arg == "--enlace") {
      o.enlace = v;
    } else if (arg == "--key") {
      o.key = v;
    } else if (arg == "--work") {
      o.work = v;
    } else if (arg == "--seconds") {
      o.seconds = std::atoi(v.c_str());
    } else if (arg == "--phase") {
      o.phase = std::atoi(v.c_str());
    } else if (arg == "--seed") {
      o.seed = std::strtoull(v.c_str(), nullptr, 10);
    } else if (arg == "--memory-allowance") {
      o.memory_allowance_mib = std::atof(v.c_str());
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  // Checked after the loop; when both checks fail the second message is the one reported.
  if (o.enlace.empty() || o.key.empty()) error = "--enlace and --key are required";
  if (o.seconds < 1) error = "--seconds must be at least 1";
  return error.empty();
}

// Only sets the flag every wait in the soak polls.
extern "C" void on_stop(int) { relay_bench::g_stop = true; }

// Sleeps up to `d`, in short steps; false when the soak is asked to stop.
bool pause_for(Clock::duration d) {
  const Clock::time_point end = Clock::now() + d;
  while (Clock::now() < end) {
    if (relay_bench::g_stop) return false;
    // Steps of at most 50 ms bound how late a stop is noticed.
    std::this_thread::sleep_for(std::min<Clock::duration>(end - Clock::now(), 50ms));
  }
  return true;
}

std::string settings_text(const std::vector<int>& client_ports, const std::vector<int>& host_ports) {
  std::ostringstream c;
  c << "[ZURBEX]\nDEBUG=0\nVLOG=2\nSTARTTIME=00:00:00\nENDTIME=23:59:59\nTEST=1\nTRECONEXION=1\nTIMEOUT=5\n"
    << "TIME_QUEUE=5\nTMAX=50\nROL=MCAS\nCONEXIONES=3\nIPSOURCE_1=127.0.0.1\n"
    << "IP_ZUR_1=127.0.0.1\nIP_ZUR_2=127.0.0.2\nIP_ZUR_3=127.0.0.3\n";
  for (int n = 1; n <= 3; ++n) {
    c << "PORTSOURCE_" << n << "=" << client_ports[n - 1] << "\nPORTTARGET_" << n << "=" << host_ports[n - 1]
      << "\nTYPESOURCE_" << n << "=" << (n == 2 ? 1 : 0) << "\nROLINTERNO_" << n << "=G\n";
    if (n != 2) c << "ROL_" << n << "=MCAS\n";
  }
  return c.str();
}

std::string mib(uint64_t bytes) {
  char text[32];
  // 1 << 20 bytes per MiB; e.g. 3145728 bytes print as "3.0 MiB".
  std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

// Indexed by phase number modulo 3.
const char* const kPhaseNames[] = {"traffic", "failover (IP_ZUR_1 down)", "host restart"};

}  // namespace

int main(int argc, char** argv) {
  Options o;
  std::string error;
  // --help works only as the sole argument; any other use goes through parse.
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!parse(argc, argv, o, error)) {
    std::fprintf(stderr, "relay_soak: %s\n%s", error.c_str(), kUsage);
    // Setup and usage failures exit 2, a failed soak 1.
    return 2;
  }
  // A third of the seconds, within 1..60: 60 s give 20 s phases. The count rounds up: 100 s in 30
  // s phases gives 4.
  if (o.phase <= 0) o.phase = std::max(1, std::min(60, o.seconds / 3));
  const int phases = std::max(1, (o.seconds + o.phase - 1) / o.phase);
  // SIGINT and SIGTERM only set the stop flag; SIGPIPE is ignored so writing to a closed socket
  // returns an error instead of ending the process.
  struct sigaction action {};
  action.sa_handler = on_stop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
  // Line-buffered so each progress line shows as soon as it is printed.
  setvbuf(stdout, nullptr, _IOLBF, 0);

  if (o.work.empty()) {
    // mkdtemp fills in the X's in place, so tmpl then holds the new folder's path.
    char tmpl[] = "/tmp/relay-soak.XXXXXX";
    if (!::mkdtemp(tmpl)) {
      std::perror("relay_soak: mkdtemp");
      return 2;
    }
    o.work = tmpl;
  }
  // The host derives its session keys from the same secrets as the agent;
  // a copy readable by the owner only, as the agent wants its own.
  Secrets secrets;
  const std::string key_dir = o.work + "/host";
  std::error_code ec;
  // Errors land in ec and are checked once, together with chmod and the read.
  std::filesystem::create_directories(key_dir, ec);
  std::filesystem::copy_file(o.key, key_dir + "/ZURBEX.key", std::filesystem::copy_options::overwrite_existing, ec);
  if (ec || ::chmod((key_dir + "/ZURBEX.key").c_str(), 0600) != 0 ||
      read_secrets_file(key_dir.c_str(), secrets, &error) != 0) {
    std::fprintf(stderr, "relay_soak: cannot use the secrets file %s: %s\n", o.key.c_str(),
                 ec ? ec.message().c_str() : error.c_str());
    return 2;
  }
  set_secrets(secrets);

  soak::Ledger ledger;
  std::vector<int> client_ports, host_ports;
  // Three pairs: the agent listens on the client ports, CentralHost on the host ports.
  for (int i = 0; i < 3; ++i) {
    client_ports.push_back(relay_bench::free_port());
    host_ports.push_back(relay_bench::free_port());
  }
  // The address order matches IP_ZUR_1..3 in the settings; the host starts before the agent so the
  // agent finds it listening.
  soak::CentralHost host(ledger, {"127.0.0.1", "127.0.0.2", "127.0.0.3"},
                         {{host_ports[0], soak::Framing::Zur, "S"},
                          {host_ports[1], soak::Framing::Fix, "N"},
                          {host_ports[2], soak::Framing::Zur, "N"}});
  if (!host.start(error)) {
    std::fprintf(stderr, "relay_soak: %s\n", error.c_str());
    return 2;
  }
  soak::AgentProcess agent;
  const std::string root = o.work + "/instance";
  if (!agent.start(o.enlace, o.key, root, settings_text(client_ports, host_ports), error)) {
    std::fprintf(stderr, "relay_soak: %s\n", error.c_str());
    return 2;
  }
  auto all_listening = [&] {
    for (int p : client_ports) {
      if (!relay_bench::port_listening(p)) return false;
    }
    return true;
  };
  const Clock::time_point ready_by = Clock::now() + 60s;
  // Waits up to 60 s, giving up early if the agent exits or a stop arrives.
  while (!all_listening() && agent.running() && Clock::now() < ready_by && pause_for(50ms)) {
  }
  if (!all_listening()) {
    std::fprintf(stderr, "relay_soak: the agent does not listen on all three slots (instance %s)\n", root.c_str());
    return 1;
  }
  // After 2 s to settle, these figures are the idle level every quiet moment is compared against.
  pause_for(2s);
  const soak::AgentFigures idle = agent.figures();
  std::printf("soak: %d s of traffic in %d phases of %d s, seed %llu, instance %s\n", o.seconds, phases, o.phase,
              static_cast<unsigned long long>(o.seed), root.c_str());
  std::printf("soak: agent idle at start: %s\n", soak::describe(idle).c_str());

  std::vector<std::unique_ptr<soak::ClientWorker>> workers;
  // Four workers with seeds seed * 10 + 1..4; slot 2 has two sharing its port, and only the Zur
  // slots allow kind-3 blocks.
  workers.push_back(std::make_unique<soak::ClientWorker>(
      ledger, soak::WorkerSettings{1, soak::Framing::Zur, client_ports[0], o.seed * 10 + 1, true}));
  workers.push_back(std::make_unique<soak::ClientWorker>(
      ledger, soak::WorkerSettings{2, soak::Framing::Fix, client_ports[1], o.seed * 10 + 2, false}));
  workers.push_back(std::make_unique<soak::ClientWorker>(
      ledger, soak::WorkerSettings{2, soak::Framing::Fix, client_ports[1], o.seed * 10 + 3, false}));
  workers.push_back(std::make_unique<soak::ClientWorker>(
      ledger, soak::WorkerSettings{3, soak::Framing::Zur, client_ports[2], o.seed * 10 + 4, true}));

  soak::AgentFigures last = idle;
  double peak_rss = idle.rss_mib;
  soak::Ledger::Totals before = ledger.totals();
  bool agent_died = false;
  for (int i = 0; i < phases && !relay_bench::g_stop && !agent_died; ++i) {
    // Phases cycle traffic, failover, host restart.
    const int kind = i % 3;
    const Clock::time_point start = Clock::now();
    // The last phase takes what is left: 100 s in 30 s phases run 30, 30, 30 and 10 s.
    const auto length = std::chrono::seconds(std::min(o.phase, o.seconds - i * o.phase));
    for (auto& w : workers) w->start();
    // Failover takes address 0 down after a quarter of the phase for two fifths of it (a 20 s
    // phase: from 5 s to 13 s); a restart takes every address down for 3 s after two fifths. The
    // window is recorded before the host goes down.
    std::thread disruptor([&] {
      if (kind == 1) {
        const auto down_for = length * 2 / 5;
        if (!pause_for(length / 4)) return;
        ledger.disruption(Clock::now(), Clock::now() + down_for);
        host.set_up(0, false);
        pause_for(down_for);
        host.set_up(0, true);
      } else if (kind == 2) {
        if (!pause_for(length * 2 / 5)) return;
        ledger.disruption(Clock::now(), Clock::now() + 3s);
        host.set_all_up(false);
        pause_for(3s);
        host.set_all_up(true);
      }
    });
    // Polls every 200 ms for the phase's length, tracking peak memory and leaving if the agent
    // exits.
    while (Clock::now() < start + length && pause_for(200ms)) {
      if (!agent.running()) {
        agent_died = true;
        break;
      }
      peak_rss = std::max(peak_rss, agent.figures().rss_mib);
    }
    // The disruptor is joined first so the host is back up before the workers stop and settle
    // their sessions.
    disruptor.join();
    for (auto& w : workers) w->stop();
    if (agent_died) break;

    // Quiet: every session has gone; the agent must be idle again.
    const Clock::time_point quiet = Clock::now();
    soak::AgentFigures now;
    bool back = false;
    // Up to 60 s for all ports listening and thread and descriptor counts equal to idle; memory is
    // checked separately against the allowance.
    while (!back && Clock::now() < quiet + 60s && pause_for(100ms)) {
      now = agent.figures();
      back = all_listening() && now.threads == idle.threads && now.descriptors == idle.descriptors;
    }
    now = agent.figures();
    const Clock::time_point drained = Clock::now() + 30s;
    // Up to 30 s for the host's connections to close before retired sessions are dropped, so late
    // records still find their session.
    while (host.open_connections() > 0 && Clock::now() < drained && pause_for(50ms)) {
    }
    ledger.forget_retired();
    const double waited = std::chrono::duration<double>(Clock::now() - quiet).count();
    const soak::Ledger::Totals t = ledger.totals();
    // Per-phase counts are differences from the totals at the end of the previous phase.
    std::printf("soak: phase %d (%s): %llu sessions, %llu served; agent %s %.1f s after the last session: %s\n", i + 1,
                kPhaseNames[kind], static_cast<unsigned long long>(t.sessions - before.sessions),
                static_cast<unsigned long long>(t.served - before.served), back ? "idle" : "NOT idle", waited,
                soak::describe(now).c_str());
    if (!back) ledger.error("agent not back to its idle threads and descriptors after a phase", soak::describe(now));
    if (now.rss_mib > idle.rss_mib + o.memory_allowance_mib) {
      ledger.error("agent's memory not back near its idle level after a phase", soak::describe(now));
    }
    before = t;
    last = now;
  }
  if (agent_died) ledger.error("the agent exited during the soak", "see " + agent.log_path());
  // A nonzero stop status is an error only when the agent had not already died.
  const int status = agent.stop();
  if (!agent_died && status != 0) ledger.error("the agent did not stop cleanly on Ctrl+C", std::to_string(status));
  // The host stops after the agent so the agent never loses it while still running.
  host.stop();

  soak::Ledger::Totals t = ledger.totals();
  std::printf("soak: sessions %llu, served %llu (slot 1 MCAS+AES %llu, slot 2 FIX %llu, slot 3 MCAS %llu)\n",
              static_cast<unsigned long long>(t.sessions), static_cast<unsigned long long>(t.served),
              static_cast<unsigned long long>(t.served_per_slot[1]),
              static_cast<unsigned long long>(t.served_per_slot[2]),
              static_cast<unsigned long long>(t.served_per_slot[3]));
  std::printf("soak: up: %s sent, %s in %llu records received and verified by digest\n", mib(t.up_bytes_sent).c_str(),
              mib(t.up_bytes_verified).c_str(), static_cast<unsigned long long>(t.up_records_verified));
  std::printf("soak: down: %s sent, %s in %llu records received and verified by digest\n",
              mib(t.down_bytes_sent).c_str(), mib(t.down_bytes_verified).c_str(),
              static_cast<unsigned long long>(t.down_records_verified));
  std::printf("soak: host: %llu connections, %llu blocks opened, %llu kind-3 blocks and %llu heartbeats sent\n",
              static_cast<unsigned long long>(host.connections()),
              static_cast<unsigned long long>(host.blocks_opened()), static_cast<unsigned long long>(host.kind3_sent()),
              static_cast<unsigned long long>(host.heartbeats_sent()));
  for (const auto& e : ledger.events()) {
    std::printf("soak: event: %s: %llu\n", e.first.c_str(), static_cast<unsigned long long>(e.second));
  }
  const auto errors = ledger.errors();
  for (const auto& e : errors) {
    std::printf("soak: ERROR: %s: %llu\n", e.first.c_str(), static_cast<unsigned long long>(e.second));
  }
  for (const std::string& d : ledger.first_error_details()) std::printf("soak:   %s\n", d.c_str());
  std::printf("soak: agent at start %s; at the end %s; peak rss %.1f MiB; exit status %d\n",
              soak::describe(idle).c_str(), soak::describe(last).c_str(), peak_rss, status);
  bool every_slot = true;
  // Every slot must serve at least one session.
  for (int slot = 1; slot <= 3; ++slot) every_slot = every_slot && t.served_per_slot[slot] > 0;
  if (!every_slot) std::printf("soak: ERROR: a slot served no session\n");
  // Passing needs no error, every slot served and no stop signal, so an interrupted run fails.
  const bool passed = errors.empty() && every_slot && !relay_bench::g_stop;
  std::printf("soak: %s\n", passed ? "PASSED" : "FAILED");
  return passed ? 0 : 1;
}
