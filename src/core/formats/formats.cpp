// The format registry. The built-in formats are one table; the JPEG rows join it at start-up.

#include "formats.h"

#include <mutex>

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

FormatRegistry& FormatRegistry::Instance() {
    static FormatRegistry registry;
    return registry;
}

FormatRegistry::FormatRegistry() {
    entries_ = {
        {"wmf", "Metafiles", Make<TMetafile>},
        {"emf", "Enhanced Metafiles", Make<TMetafile>},
        {"ico", "Icons", Make<TIcon>},
        {"bmp", "Bitmaps", Make<TBitmap>},
    };
}

void FormatRegistry::Register(FileFormat format) { entries_.push_back(std::move(format)); }

const FileFormat* FormatRegistry::Find(const std::string& ext) const {
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->extension == ext) return &*it;
    }
    return nullptr;
}

void RegisterJpegImageFormat() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = FormatRegistry::Instance();
        registry.Register({"jpeg", "JPEG Image File", Make<TJPEGImage>});
        registry.Register({"jpg", "JPEG Image File", Make<TJPEGImage>});
    });
}

}  // namespace velbrin
