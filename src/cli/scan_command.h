#pragma once
// velbrin-scan: the bad-image scan from the command line.

namespace velbrin::cli {

// Runs the command with its arguments (argv[0] is the program's name) and returns the exit
// status: 0 when every tested file passed, 1 when one failed, 2 for a usage error or a directory
// that cannot be read.
int RunScanCommand(int argc, char** argv);

}  // namespace velbrin::cli
