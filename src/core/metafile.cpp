#include "byte_reader.h"
#include "errors.h"
#include "graphics.h"

namespace velbrin {

// Interim reader: the full reader replaces this.
void TMetafile::LoadFromBytes(std::span<const uint8_t>) { throw EInvalidGraphic(msg::kMetafileInvalid); }

}  // namespace velbrin
