#include "byte_reader.h"
#include "errors.h"
#include "graphics.h"

namespace velbrin {

namespace {
constexpr uint16_t kIconType = 1;
constexpr uint16_t kIconTypeOld = 0;  // some writers leave the type 0
}  // namespace

void TIcon::LoadFromBytes(std::span<const uint8_t> file) {
    LoadFromVector(std::vector<uint8_t>(file.begin(), file.end()));
}

void TIcon::LoadFromVector(std::vector<uint8_t> file) {
    ByteReader in(file);
    in.u16le();  // reserved: anything
    const uint16_t type = in.u16le();
    in.u16le();  // image count: anything
    if (type != kIconType && type != kIconTypeOld) throw EInvalidGraphic(msg::kIconInvalid);
    // The directory and the images are built only when an icon is drawn, and none is.
    bytes_ = std::move(file);
}

}  // namespace velbrin
