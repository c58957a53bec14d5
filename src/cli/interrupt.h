#pragma once
// SIGINT and SIGTERM ask a scan to stop: the first one is noted, so that the files already
// tested are still written; a second SIGINT (Ctrl-C pressed again) ends the process at once.

namespace velbrin::cli {

// Installs the handlers. A signal the process was started with ignored (a background job of a
// shell without job control ignores SIGINT) stays ignored.
void CatchInterrupts();

// Ignores SIGXFSZ: a write past the file-size limit (ulimit -f) then fails with EFBIG as any
// other failed write does, where it would end the process and lose the verdicts not yet
// written. The cache turns off on such a failure; the report goes on.
void IgnoreFileSizeLimitSignal();

// The signal that asked the scan to stop, or 0. Safe to call from any thread.
int InterruptSignal();

// Ends the process by the signal's default action, once the scan stopped by it has written what
// it owes. The shell reports the status 128 + its number (130, 143), and a shell running the
// scan in a loop or a script stops too, as it does for a program without a handler; exiting
// with 130 instead would tell it that the program dealt with Ctrl-C and it should go on.
[[noreturn]] void EndBySignal(int signal);

}  // namespace velbrin::cli
