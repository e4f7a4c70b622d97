/*
 * Holds one atomic flag between the SIGINT handler, which raises it, and the code that polls it
 * until ClearInterrupt lowers it.
 */
#include "tools/abssql/interrupt.h"

#include <csignal>

namespace {

// Lock-free, so that the signal handler may set it.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// Relaxed order is enough, since the handler publishes no other data with the flag.
void OnInterrupt(int) { g_interrupted.store(true, std::memory_order_relaxed); }

}  // namespace

void InstallInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
}

bool Interrupted() { return g_interrupted.load(std::memory_order_relaxed); }
void ClearInterrupt() { g_interrupted.store(false, std::memory_order_relaxed); }
const std::atomic<bool>* InterruptFlag() { return &g_interrupted; }
