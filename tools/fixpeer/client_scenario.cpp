/*
 * Runs the member role. run_client starts a QuickFIX initiator with a PeerApp in client mode and
 * drives a fixed script whose steps wait on event counts that the PeerApp adds to a Journal from
 * QuickFIX's threads. Each wait gives up after step_seconds. The first failed step, or any resend,
 * sequence reset or reject seen during the run, makes the run fail, and the result line and the
 * exit status 0 or 1 report it.
 */
#include <quickfix/Session.h>
#include <quickfix/ThreadedSocketInitiator.h>
#include <quickfix/fix44/NewOrderSingle.h>
#include <quickfix/fix44/TestRequest.h>

#include <exception>
#include <memory>

#include "tools/fixpeer/engine_parts.h"
#include "tools/fixpeer/peer_app.h"
#include "tools/fixpeer/runs.h"

namespace fixpeer {

namespace {

// One scripted member session against a started initiator.
class Scenario {
 public:
  Scenario(Journal& journal, const Options& options)
      : journal_(journal),
        id_(session_id(options)),
        step_(std::chrono::seconds(options.step_seconds)),
        options_(options) {}

  // Returns the first step that failed, or "" when all worked.
  std::string run() {
    // Counts are cumulative over the run. Two heartbeats from the host must arrive here, and the
    // probe's answer later adds another plain heartbeat besides its own event.
    if (!await("session logged on", 1)) return "logon";
    if (!await("in heartbeat", 2)) return "heartbeats from the host";
    FIX44::TestRequest probe(FIX::TestReqID("PROBE-1"));
    if (!send(probe) || !await("in heartbeat for PROBE-1", 1)) return "test request answered";
    if (!order("ORD-1")) return "order ORD-1 executed";
    if (options_.drop) {
      FIX44::NewOrderSingle drop = make_order("DROP-1");
      // The host disconnects on a DROP order instead of answering it, so the session ends without
      // a logout and the initiator must log on a second time.
      if (!send(drop) || !await("session ended", 1)) return "host drops the connection";
      if (!await("session logged on", 2)) return "logon again after the drop";
      if (!order("ORD-2")) return "order ORD-2 executed after the drop";
    }
    FIX::Session* session = FIX::Session::lookupSession(id_);
    if (session == nullptr) return "session lookup";
    // Each logon ends in one session end, so after the logout "session ended" must reach the
    // number of logons: 1, or 2 with the drop.
    const int logons = journal_.count("session logged on");
    session->logout("done");
    if (!await("in logout", 1) || !await("session ended", logons)) return "logout answered";
    return "";
  }

 private:
  bool await(const std::string& event, int count) { return journal_.wait_count(event, count, step_); }
  bool send(FIX::Message& message) { return FIX::Session::sendToTarget(message, id_); }

  FIX44::NewOrderSingle make_order(const std::string& cl_ord_id) {
    FIX44::NewOrderSingle order(FIX::ClOrdID(cl_ord_id), FIX::Side(FIX::Side_BUY), FIX::TransactTime(),
                                FIX::OrdType(FIX::OrdType_LIMIT));
    order.set(FIX::Symbol("ZUR-BOND-2030"));
    order.set(FIX::OrderQty(1000));
    order.set(FIX::Price(101.25));
    return order;
  }
  bool order(const std::string& cl_ord_id) {
    FIX44::NewOrderSingle message = make_order(cl_ord_id);
    return send(message) && await("in execution report " + cl_ord_id, 1);
  }

  Journal& journal_;
  const FIX::SessionID id_;
  const std::chrono::milliseconds step_;
  // Held by reference, so the Options must outlive the Scenario, as they do in run_client.
  const Options& options_;
};

}  // namespace

int run_client(const Options& options) {
  Journal journal;
  std::string failed;
  try {
    PeerApp app(journal, false);
    EngineParts parts(options);
    FIX::ThreadedSocketInitiator initiator(app, parts.store, parts.settings, parts.logs);
    initiator.start();
    failed = Scenario(journal, options).run();
    // A failed script forces the stop without waiting for a logout exchange.
    initiator.stop(!failed.empty());
  } catch (const std::exception& e) {
    failed = std::string("QuickFIX: ") + e.what();
  }
  // QuickFIX asks for a resend or resets the sequence when a message went
  // missing or came out of order; a clean run has none of either.
  for (const char* gap : {"in resend request", "out resend request", "in sequence reset", "out sequence reset",
                          "in reject", "out reject"}) {
    // Only the first gap found is named in the result.
    if (failed.empty() && journal.count(gap) > 0) failed = std::string("no ") + gap;
  }
  journal.say(failed.empty() ? "result ok" : "result failed: " + failed);
  return failed.empty() ? 0 : 1;
}

}  // namespace fixpeer
