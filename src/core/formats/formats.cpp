// The format registry: one table.

#include "formats.h"

#include "bitmap.h"
#include "icon.h"
#include "jpeg_image.h"
#include "metafile.h"

namespace velbrin {

namespace {
template <typename Kind>
std::unique_ptr<TGraphic> Make() {
    return std::make_unique<Kind>();
}
}  // namespace

const FormatRegistry& FormatRegistry::Instance() {
    static const FormatRegistry registry;
    return registry;
}

FormatRegistry::FormatRegistry() {
    entries_ = {
        {"wmf", "Metafiles", Make<TMetafile>},
        {"emf", "Enhanced Metafiles", Make<TMetafile>},
        {"ico", "Icons", Make<TIcon>},
        {"bmp", "Bitmaps", Make<TBitmap>},
        {"jpeg", "JPEG Image File", Make<TJPEGImage>},
        {"jpg", "JPEG Image File", Make<TJPEGImage>},
    };
}

const FileFormat* FormatRegistry::Find(const std::string& ext) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->extension == ext) return &*it;
    }
    return nullptr;
}

}  // namespace velbrin
