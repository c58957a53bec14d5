#include "byte_reader.h"
#include "errors.h"
#include "graphics.h"

namespace velbrin {

// Interim reader: an empty file is an empty bitmap; the full reader replaces this.
void TBitmap::LoadFromBytes(std::span<const uint8_t> file) {
    if (file.empty()) return;
    throw EInvalidGraphic(msg::kBitmapInvalid);
}

}  // namespace velbrin
