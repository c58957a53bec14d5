// The JPEG 2000 reader on any bytes. Every input must end in a verdict: a picture within the
// pixel cap, or one of the program's own errors, with the decode budget given back either way;
// a crash, a sanitizer report or a foreign exception is a finding. A file that passes has a
// JPEG 2000 signature and passes with junk after it, at the same size.

#include "budgeted_reader_fuzz.h"
#include "formats/jp2_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return velbrin::fuzz::CheckBudgetedReader<velbrin::TJp2Image>(data, size, velbrin::SniffJp2);
}
