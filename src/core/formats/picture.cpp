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

TPicture::~TPicture() { GiveBackBytes(graphic_.get()); }

TPicture& TPicture::operator=(TPicture&& other) noexcept {
    if (this != &other) {
        GiveBackBytes(graphic_.get());
        graphic_ = std::move(other.graphic_);
        held_ = std::move(other.held_);
        source_ = other.source_;
        formats_ = std::move(other.formats_);
    }
    return *this;
}

void TPicture::GiveBackBytes(TGraphic* graphic) noexcept {
    auto* kept = dynamic_cast<TKeptBytesGraphic*>(graphic);
    if (kept != nullptr && formats_.budget) formats_.budget->KeepBuffer(kept->TakeBytes());
}

void TPicture::LoadFromFile(const TestTarget& target) {
    platform::FileIdentity read;
    DecodeBudget::Reservation admitted;
    platform::AdmitRead admit;
    if (formats_.budget) {
        admit = [&](uint64_t size) {
            std::vector<uint8_t> buffer;
            admitted = formats_.budget->ReserveFile(
                size, platform::ReadBufferCapacity(static_cast<size_t>(size)), buffer);
            return buffer;
        };
    }
    Load(target.name,
         [&] { return platform::ReadFileDenyWrite(target.path, target.name, &read, &admit); });
    // Held as long as the picture keeps the bytes; a reader that keeps none gave them back.
    if (dynamic_cast<const TKeptBytesGraphic*>(graphic_.get()) != nullptr) {
        held_ = std::move(admitted);
    } else {
        held_ = {};
    }
    source_ = read;
}

void TPicture::LoadFromBytes(const std::string& name, std::vector<uint8_t> file) {
    Load(name, [&] { return std::move(file); });
    source_ = {};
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
        GiveBackBytes(graphic_.get());
        graphic_ = std::move(graphic);
        return;
    }
    const FileFormat* format = FormatRegistry::Instance().Find(AsciiLower(ext));
    if (format == nullptr) throw EInvalidGraphic(FormatMessage(msg::kUnknownExtension, ext));
    std::unique_ptr<TGraphic> graphic = format->create();
    struct GiveBackOnFailure {
        TPicture& holder;
        std::unique_ptr<TGraphic>& graphic;
        ~GiveBackOnFailure() {
            if (graphic) holder.GiveBackBytes(graphic.get());
        }
    } onFailure{*this, graphic};
    graphic->LoadFromVector(read());
    // Only a picture that loaded completely replaces the one held.
    GiveBackBytes(graphic_.get());
    graphic_ = std::move(graphic);
}

}  // namespace velbrin
