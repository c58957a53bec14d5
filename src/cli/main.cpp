// velbrin-scan: finds damaged picture files from the command line.
#include "scan_command.h"

int main(int argc, char** argv) { return velbrin::cli::RunScanCommand(argc, argv); }
