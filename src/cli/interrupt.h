#pragma once
// SIGINT and SIGTERM ask a scan to stop: the first one is noted, so that the files already
// tested are still written; a second SIGINT (Ctrl-C pressed again) ends the process at once.

namespace velbrin::cli {

// Installs the handlers. A signal the process was started with ignored (a background job of a
// shell without job control ignores SIGINT) stays ignored.
void CatchInterrupts();

// The signal that asked the scan to stop, or 0. Safe to call from any thread.
int InterruptSignal();

// The exit status of a scan stopped by the signal: 128 + its number (130, 143).
int InterruptedExitStatus(int signal);

}  // namespace velbrin::cli
