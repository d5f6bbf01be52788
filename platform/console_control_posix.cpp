/*
 * Delivers SIGINT and SIGTERM to a handler on a watcher thread that waits in sigwait. sigwait only
 * receives signals that are blocked, which is why install_console_handler blocks them for the
 * caller before starting the thread. The handler lives in g_handler under g_lock. Removal sets
 * g_leaving, wakes the watcher with SIGUSR2 and then joins it outside the lock.
 */
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "platform/console_control.h"

namespace platform {
namespace {

// SIGUSR2 is private to the watcher: it wakes it up to leave.
sigset_t watched_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR2);
  return set;
}

std::mutex g_lock;
std::function<void()> g_handler;
std::thread g_watcher;
std::atomic<bool> g_leaving{false};

void watch() {
  const sigset_t set = watched_signals();
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    // The leaving flag is checked before the signal number, so once removal has begun any signal
    // ends the loop.
    if (g_leaving.load()) return;
    if (sig == SIGUSR2) continue;
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      // The handler is copied under the lock and called outside it, so a concurrent install can
      // replace it without waiting for a running handler.
      handler = g_handler;
    }
    if (handler) handler();
  }
}

}  // namespace

void block_console_signals() {
  const sigset_t set = watched_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool install_console_handler(std::function<void()> handler) {
  block_console_signals();
  std::lock_guard<std::mutex> guard(g_lock);
  g_handler = std::move(handler);
  if (g_watcher.joinable()) return true;
  g_leaving = false;
  try {
    g_watcher = std::thread(watch);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

void remove_console_handler() {
  std::thread watcher;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_watcher.joinable()) return;
    g_leaving = true;
    pthread_kill(g_watcher.native_handle(), SIGUSR2);
    watcher = std::move(g_watcher);
    g_handler = nullptr;
  }
  // The join happens after the lock is released, because the watcher may be waiting for g_lock to
  // read the handler.
  watcher.join();
}

}  // namespace platform
