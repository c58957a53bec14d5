/*
 * Maps a file name's extension to a picture reader and loads the picture through it.
 * TPicture::Load takes the extension, looks it up in lower case in the one shared registry,
 * creates an empty picture and only then fetches the bytes. The JPEG entries are found only after
 * RegisterJpegImageFormat has run.
 */
#include "graphics.h"

#include <mutex>

#include "errors.h"
#include "platform.h"
#include "text.h"

namespace velbrin {

FormatRegistry& FormatRegistry::Instance() {
    static FormatRegistry registry;
    return registry;
}

FormatRegistry::FormatRegistry() {
    entries_ = {
        {"wmf", "Metafiles", [] { return std::make_unique<TMetafile>(); }},
        {"emf", "Enhanced Metafiles", [] { return std::make_unique<TMetafile>(); }},
        {"ico", "Icons", [] { return std::make_unique<TIcon>(); }},
        {"bmp", "Bitmaps", [] { return std::make_unique<TBitmap>(); }},
    };
}

// Growing the vector can move its entries, so a pointer from Find holds only until the next
// Register; no lock guards either call.
void FormatRegistry::Register(FileFormat format) { entries_.push_back(std::move(format)); }

const FileFormat* FormatRegistry::Find(const std::string& ext) const {
    // Searching backwards lets a later registration override an earlier one for the same
    // extension.
    for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
        if (it->extension == ext) return &*it;
    }
    return nullptr;
}

void RegisterJpegImageFormat() {
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = FormatRegistry::Instance();
        registry.Register(
            {"jpeg", "JPEG Image File", [] { return std::make_unique<TJPEGImage>(); }});
        registry.Register(
            {"jpg", "JPEG Image File", [] { return std::make_unique<TJPEGImage>(); }});
    });
}

std::string ExtractFileExt(const std::string& name) {
    // On Linux only "/" separates a directory from a name; a backslash or a colon is an
    // ordinary character of a file name.
    const auto dot = name.find_last_of("./");
    // "a.b/c" stops at the slash and gives an empty extension; "x.tar.gz" gives "gz".
    if (dot == std::string::npos || name[dot] != '.') return {};
    return name.substr(dot + 1);
}

void TPicture::LoadFromFile(const TestTarget& target) {
    Load(target.name, [&] { return platform::ReadFileDenyWrite(target.path, target.name); });
}

void TPicture::LoadFromBytes(const std::string& name, std::vector<uint8_t> file) {
    // Moves the caller's buffer out, so Load may call `read` only once.
    Load(name, [&] { return std::move(file); });
}

void TPicture::Load(const std::string& name, const std::function<std::vector<uint8_t>()>& read) {
    const std::string ext = ExtractFileExt(name);
    const FileFormat* format = FormatRegistry::Instance().Find(AsciiLower(ext));
    // The error shows the extension in its original case.
    if (format == nullptr) throw EInvalidGraphic(FormatMessage(msg::kUnknownExtension, ext));
    std::unique_ptr<TGraphic> graphic = format->create();
    graphic->LoadFromVector(read());
    // Only a picture that loaded completely replaces the one held.
    graphic_ = std::move(graphic);
}

}  // namespace velbrin
