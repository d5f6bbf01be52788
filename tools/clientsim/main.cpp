// clientsim: a member application's stand-in for trying the agent out and for
// our own end-to-end tests: presents itself, sends records and reports what
// comes back.
#include <ace/INET_Addr.h>
#include <ace/SOCK_Connector.h>
#include <ace/SOCK_Stream.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <thread>
#include <vector>

#include "platform/socket_send.h"
#include "tools/clientsim/options.h"
#include "tools/clientsim/receiver.h"
#include "tools/clientsim/records.h"

namespace {

using clientsim::Bytes;
using clientsim::Clock;
using clientsim::say;

// Sends the session's records over the shared stream and keeps a digest of what went out; each
// send mode returns false at the first failed send, which stops the rest of main's sequence.
class Client {
 public:
  Client(const clientsim::Options& o, ACE_SOCK_Stream& stream) : o_(o), stream_(stream) {}

  bool send(const Bytes& record) {
    size_t sent = 0;
    const ACE_Time_Value limit(o_.wait_seconds);
    // Every record goes through send_exact with wait_seconds as its time limit, and only records
    // whose send succeeded are added to the digest.
    if (platform::send_exact(stream_.get_handle(), record.data(), record.size(), &limit, &sent) == -1) {
      say(std::string("error sending: ") + std::strerror(errno));
      return false;
    }
    digest_.add(record);
    return true;
  }

  bool send_file() {
    std::ifstream in(o_.file);
    if (!in) {
      say("error cannot read " + o_.file);
      return false;
    }
    for (std::string line; std::getline(in, line);) {
      // Empty lines are skipped rather than sent as empty records.
      if (!line.empty() && !send(clientsim::make_record(line))) return false;
    }
    return true;
  }

  bool send_generated() {
    const auto start = Clock::now();
    for (long n = 1; n <= o_.count; ++n) {
      if (o_.rate > 0) {
        // Each record is due at a fixed offset from the start, not from the previous send, so slow
        // sends do not stretch the schedule: at rate 200, record 3 is due 10 ms after the start.
        std::this_thread::sleep_until(start + std::chrono::microseconds(static_cast<long>((n - 1) * 1e6 / o_.rate)));
      }
      if (!send(clientsim::generated_record(n, o_.size))) return false;
    }
    return true;
  }

  bool send_typed() {
    for (std::string line; std::getline(std::cin, line);) {
      if (!line.empty() && !send(clientsim::make_record(line))) return false;
    }
    return true;
  }

  // One record at a time, each after the echo of the one before.
  bool roundtrips(clientsim::Receiver& r, const Bytes& first) {
    Bytes echo;
    const auto limit = std::chrono::seconds(o_.wait_seconds);
    // The first record's echo must arrive first and equal it before any timing starts, which
    // checks that the host echoes at all.
    if (!r.next_record(echo, Clock::now() + limit) || echo != first) {
      say("error no echo of the first record (is the host echoing?)");
      return false;
    }
    std::vector<double> ms;
    const auto start = Clock::now();
    for (long n = 1; n <= o_.roundtrip; ++n) {
      const Bytes record = clientsim::generated_record(n, o_.size);
      const auto t0 = Clock::now();
      if (!send(record)) return false;
      // Each round trip has its own deadline, wait_seconds after its own send.
      if (!r.next_record(echo, t0 + limit) || echo != record) {
        say("error round trip " + std::to_string(n) + ": no matching echo");
        return false;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double v : ms) sum += v;
    // Index of the 99th percentile in the sorted times: 100 samples give ceil(99) - 1 = 98, and a
    // single sample gives 0; main calls roundtrips only when o_.roundtrip is above zero, so ms is
    // never empty here.
    const size_t p99 = static_cast<size_t>(std::ceil(0.99 * static_cast<double>(ms.size()))) - 1;
    char line[200];
    std::snprintf(line, sizeof line, "roundtrip count=%zu rate=%.1f/s min=%.3fms avg=%.3fms p99=%.3fms", ms.size(),
                  static_cast<double>(ms.size()) / seconds, ms.front(), sum / static_cast<double>(ms.size()), ms[p99]);
    say(line);
    return true;
  }

  const clientsim::Digest& digest() const { return digest_; }

 private:
  const clientsim::Options& o_;
  ACE_SOCK_Stream& stream_;
  clientsim::Digest digest_;
};

}  // namespace

int main(int argc, char** argv) {
  clientsim::Options o;
  bool help = false;
  std::string error;
  // Option errors exit with 2 after printing the usage text, and help exits with 0 without
  // connecting.
  if (!clientsim::parse_options(argc, argv, o, help, error)) {
    std::fprintf(stderr, "clientsim: %s\n%s", error.c_str(), clientsim::usage_text());
    return 2;
  }
  if (help) {
    std::fputs(clientsim::usage_text(), stdout);
    return 0;
  }

  ACE_SOCK_Stream stream;
  ACE_INET_Addr agent(static_cast<u_short>(o.port), o.host.c_str());
  // The agent listens only while its connection to the host is up and no
  // other client is served: a refused connection is tried again until --wait.
  const auto connect_until = Clock::now() + std::chrono::seconds(o.wait_seconds);
  int connected = -1;
  // Only a refused connection is tried again, every 100 ms until --wait runs out; any other error
  // ends the loop at once, and errno from that attempt is reported.
  while ((connected = ACE_SOCK_Connector().connect(stream, agent)) == -1 && errno == ECONNREFUSED &&
         Clock::now() < connect_until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (connected == -1) {
    say("error cannot connect to " + o.host + ":" + std::to_string(o.port) + ": " + std::strerror(errno));
    return 1;
  }
  ACE_INET_Addr local;
  stream.get_local_addr(local);
  say("connected to " + o.host + ":" + std::to_string(o.port) + " from port " +
      std::to_string(local.get_port_number()));

  clientsim::Receiver receiver(stream, o.quiet, o.roundtrip > 0);
  // The receiver reads on its own thread from the start, so echoes are consumed while the modes
  // below send.
  std::thread reading(&clientsim::Receiver::run, &receiver);
  Client client(o, stream);
  const Bytes first = clientsim::first_record(o.agent);
  // The modes run in this order, each only when every step before it succeeded, and several can be
  // combined in one run.
  bool ok = client.send(first);
  if (ok && o.roundtrip > 0) ok = client.roundtrips(receiver, first);
  if (ok && !o.file.empty()) ok = client.send_file();
  if (ok && o.count > 0) ok = client.send_generated();
  if (ok && o.use_stdin) ok = client.send_typed();
  // A negative expect skips this check.
  if (ok && o.expect >= 0 && !receiver.wait_records(o.expect, Clock::now() + std::chrono::seconds(o.wait_seconds))) {
    say("error expected " + std::to_string(o.expect) + " records back");
    ok = false;
  }
  if (o.linger_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(o.linger_ms));

  // The reading thread is stopped and joined before the stream closes, so it never reads from a
  // closed handle; close_writer then ends the stream before the full close.
  receiver.stop();
  reading.join();
  stream.close_writer();
  stream.close();
  say("sent " + client.digest().text());
  say("received " + receiver.digest().text() + " heartbeats=" + std::to_string(receiver.heartbeats()) +
      " blocks=" + std::to_string(receiver.blocks()));
  // Exit 1 when any step failed or the receiver reports a failure; 0 only when neither happened.
  return ok && !receiver.failed() ? 0 : 1;
}
