#include "check/picture_holder.h"

#include <optional>

#include "base/errors.h"
#include "base/platform.h"
#include "base/text.h"
#include "check/format_registry.h"
#include "jpeg/jpeg_reader.h"

namespace velbrin {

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
        if (named == nullptr) throw EUnknownExtension(FormatMessage(msg::kUnknownExtension, ext));
        std::vector<uint8_t> file = read();
        if (inspector_) inspector_(file);
        const ContentFormat* format = SniffFormat(file, formats_.enabled);
        std::unique_ptr<TGraphic> graphic = (format != nullptr ? format : named)->create(formats_);
        graphic->LoadFromVector(std::move(file));
        graphic_ = std::move(graphic);
        return;
    }
    const FileFormat* format = FormatRegistry::Instance().Find(AsciiLower(ext));
    if (format == nullptr) throw EUnknownExtension(FormatMessage(msg::kUnknownExtension, ext));
    std::unique_ptr<TGraphic> graphic = format->create();
    std::vector<uint8_t> file = read();
    if (inspector_) inspector_(file);
    graphic->LoadFromVector(std::move(file));
    // Only a picture that loaded completely replaces the one held.
    graphic_ = std::move(graphic);
}

}  // namespace velbrin
