#include "cli/interrupt.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace velbrin::cli {

namespace {

// Written only by the handler; lock-free, so reading it from any thread is safe.
std::atomic<int> gSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) {
    const int savedErrno = errno;
    int none = 0;
    // Only a second SIGINT ends the process at once: a user pressing Ctrl-C again. SIGTERM
    // often comes twice from one sender (timeout sends it to the process and to its group),
    // and the stop it asked for is already under way.
    if (!gSignal.compare_exchange_strong(none, signal) && signal == SIGINT) {
        // The default action ends the process as soon as this handler returns (the signal is
        // blocked until then).
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        ::sigaction(signal, &dfl, nullptr);
        ::raise(signal);
    }
    errno = savedErrno;
}

void Catch(int signal) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) return;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // While one handler runs, the other signal waits: the two never race for the first place.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    // Reads and writes that a signal interrupts go on instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

}  // namespace

void CatchInterrupts() {
    Catch(SIGINT);
    Catch(SIGTERM);
}

void IgnoreFileSizeLimitSignal() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGXFSZ, &ignore, nullptr);
}

int InterruptSignal() { return gSignal.load(std::memory_order_relaxed); }

void EndBySignal(int signal) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(signal, &dfl, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    // Not reached, unless the signal was ignored after all.
    std::_Exit(128 + signal);
}

}  // namespace velbrin::cli
