// The JPEG XL reader on any bytes. Every input must end in a verdict: a picture within the
// pixel cap, or one of the program's own errors, with the decode budget given back either way.
// A file that passes has a JPEG XL signature and passes with junk after it, at the same size.

#include "budgeted_reader_fuzz.h"
#include "formats/jxl_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return velbrin::fuzz::CheckBudgetedReader<velbrin::TJxlImage>(data, size,
                                                                  velbrin::LooksLikeJxl);
}
