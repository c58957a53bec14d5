// velbrin-scan: finds damaged picture files from the command line.
#include "platform.h"
#include "terminal.h"

int main(int argc, char** argv) {
    velbrin::platform::TuneAllocatorForScans();
    return velbrin::cli::RunScanProgram(argc, argv);
}
