/*
 * Runs the central host: a QuickFIX acceptor with a PeerApp in host mode answers members until
 * SIGINT or SIGTERM arrives. The main thread takes the signal in sigwait, which needs those
 * signals blocked before QuickFIX starts its threads. It then stops the acceptor and prints the
 * resend request counts.
 */
#include <quickfix/ThreadedSocketAcceptor.h>
#include <signal.h>

#include <exception>

#include "tools/fixpeer/engine_parts.h"
#include "tools/fixpeer/peer_app.h"
#include "tools/fixpeer/runs.h"

namespace fixpeer {

int run_host(const Options& options) {
  Journal journal;
  try {
    PeerApp app(journal, true);
    EngineParts parts(options);
    FIX::ThreadedSocketAcceptor acceptor(app, parts.store, parts.settings, parts.logs);
    acceptor.start();
    journal.say("listening on port " + std::to_string(options.port));
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    int received = 0;
    sigwait(&stop_signals, &received);
    acceptor.stop();
  } catch (const std::exception& e) {
    journal.say(std::string("error ") + e.what());
    return 1;
  }
  journal.say("missing messages: resend requests in=" + std::to_string(journal.count("in resend request")) +
              " out=" + std::to_string(journal.count("out resend request")));
  journal.say("stopped");
  return 0;
}

}  // namespace fixpeer
