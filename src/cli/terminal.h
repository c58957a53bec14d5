#pragma once
// velbrin-scan as a program: the command (scan_command.h) with what only a program of its own may
// do to its process: catch SIGINT and SIGTERM to stop the scan and end by the signal, and draw the
// progress line on the terminal.

namespace velbrin::cli {

// The command with its arguments (argv[0] is the program's name); its exit status.
int RunScanProgram(int argc, char** argv);

}  // namespace velbrin::cli
