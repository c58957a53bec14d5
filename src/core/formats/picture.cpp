#include "formats/picture.h"

#include "base/errors.h"
#include "base/platform.h"
#include "base/text.h"
#include "formats/formats.h"
#include "formats/jpeg_image.h"

namespace velbrin {

void TKeptBytesGraphic::LoadFromBytes(std::span<const uint8_t> file) {
    LoadFromVector(CopyBytes<EStreamError>(file, msg::kStreamOutOfMemory));
}

std::string ExtractFileExt(const std::string& name) {
    // On Linux only "/" separates a directory from a name; a backslash or a colon is an
    // ordinary character of a file name.
    const auto dot = name.find_last_of("./");
    if (dot == std::string::npos || name[dot] != '.') return {};
    return name.substr(dot + 1);
}

void TPicture::LoadFromFile(const TestTarget& target) {
    platform::FileIdentity read;
    std::optional<uint16_t> headerWord;
    Load(target.name, [&] {
        std::vector<uint8_t> bytes = platform::ReadFileDenyWrite(target.path, target.name, &read);
        if (bytes.size() >= 2) headerWord = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
        return bytes;
    });
    source_ = read;
    sourcePath_ = target.path;
    sourceHeaderWord_ = headerWord;
}

void TPicture::LoadFromBytes(const std::string& name, std::vector<uint8_t> file) {
    Load(name, [&] { return std::move(file); });
    source_ = {};
    sourcePath_.clear();
    sourceHeaderWord_.reset();
}

bool TPicture::HoldsJpeg() const {
    return dynamic_cast<const TJPEGImage*>(graphic_.get()) != nullptr;
}

void TPicture::Load(const std::string& name, const std::function<std::vector<uint8_t>()>& read) {
    const std::string ext = ExtractFileExt(name);
    if (formats_.ByContent()) {
        const ContentFormat* named = FindFormatByExtension(AsciiLower(ext), formats_.enabled);
        if (named == nullptr) throw EInvalidGraphic(FormatMessage(msg::kUnknownExtension, ext));
        std::vector<uint8_t> file = read();
        const ContentFormat* format = SniffFormat(file, formats_.enabled);
        std::unique_ptr<TGraphic> graphic = (format != nullptr ? format : named)->create(formats_);
        graphic->LoadFromVector(std::move(file));
        graphic_ = std::move(graphic);
        return;
    }
    const FileFormat* format = FormatRegistry::Instance().Find(AsciiLower(ext));
    if (format == nullptr) throw EInvalidGraphic(FormatMessage(msg::kUnknownExtension, ext));
    std::unique_ptr<TGraphic> graphic = format->create();
    graphic->LoadFromVector(read());
    // Only a picture that loaded completely replaces the one held.
    graphic_ = std::move(graphic);
}

}  // namespace velbrin
