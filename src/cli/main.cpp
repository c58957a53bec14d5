// velbrin-scan: finds damaged picture files from the command line.
#include <cstdlib>  // brings __GLIBC__ where the C library is glibc
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "scan_command.h"

int main(int argc, char** argv) {
#if defined(__GLIBC__)
    // Each file's bytes, and a progressive picture's coefficients, take megabytes that are freed
    // again after the file. Kept for the next file instead of going back to the system, they
    // need not be faulted in afresh page by page, which costs as much as decoding on some
    // virtual machines. One arena for all workers, since a worker's own arena would hand its
    // larger blocks back all the same. The price: blocks of other sizes do not always fit the
    // holes the last file left, so the peak can be somewhat above what one file needs.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_ARENA_MAX, 1);
#endif
    return velbrin::cli::RunScanCommand(argc, argv);
}
