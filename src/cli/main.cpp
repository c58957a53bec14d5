// velbrin-scan: finds damaged picture files from the command line.
#include "platform.h"
#include "scan_command.h"

int main(int argc, char** argv) {
    velbrin::platform::TuneAllocatorForScans();
    return velbrin::cli::RunScanCommand(argc, argv);
}
