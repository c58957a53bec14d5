// velbrin-scan: finds damaged picture files from the command line.
#include "base/platform.h"
#include "cli/terminal.h"

int main(int argc, char** argv) {
    velbrin::platform::TuneAllocatorForScans();
    return velbrin::cli::RunScanProgram(argc, argv);
}
