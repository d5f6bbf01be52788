// fixpeer: QuickFIX as the member application or as the central host of a
// FIX-type connection. See usage() in settings.cpp.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tools/fixpeer/runs.h"

int main(int argc, char** argv) {
  if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(fixpeer::usage(), stdout);
    return 0;
  }
  fixpeer::Options options;
  std::string error;
  if (!fixpeer::parse_options(argc, argv, &options, &error)) {
    std::fprintf(stderr, "fixpeer: %s\n%s", error.c_str(), fixpeer::usage());
    return 2;
  }
  // Stop signals are taken by sigwait in the host, never by a QuickFIX thread;
  // a peer gone away must not kill us with SIGPIPE.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  if (options.host) pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return options.host ? fixpeer::run_host(options) : fixpeer::run_client(options);
}
