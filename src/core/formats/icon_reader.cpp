// The icon reader: the whole file is kept, and only its 6-byte header is examined. The icon
// images are built only when an icon is drawn, and nothing in this program draws one.

#include "formats/icon_reader.h"

#include "base/errors.h"
#include "formats/byte_reader.h"
#include "formats/format_reader.h"
#include "formats/picture.h"

namespace velbrin {

namespace {
constexpr size_t kIconHeaderSize = 6;
constexpr uint16_t kIconType = 1;
constexpr uint16_t kIconTypeOld = 0;  // some writers leave the type 0
}  // namespace

void TIcon::LoadFromVector(std::vector<uint8_t> file) {
    ByteReader in(file);
    ByteReader header(in.readExact(kIconHeaderSize));
    header.u16le();  // reserved: anything
    const uint16_t type = header.u16le();
    header.u16le();  // image count: anything, and so are the directory and the images
    // A cursor file (type 2) is not an icon.
    if (type != kIconType && type != kIconTypeOld) throw EInvalidGraphic(msg::kIconInvalid);
    bytes_ = std::move(file);
}

bool SniffIcon(std::span<const uint8_t> file) {
    static constexpr uint8_t kMagic[] = {0x00, 0x00, 0x01, 0x00};
    return StartsWith(file, kMagic);
}

}  // namespace velbrin
