#include "check/picture_holder.h"

#include <optional>

#include "base/errors.h"
#include "base/platform.h"
#include "base/text.h"
#include "check/format_registry.h"
#include "formats/format_reader.h"
#include "jpeg/jpeg_reader.h"

namespace velbrin {

namespace {

// How much of a file read where it lies its content's sniffing sees: every sniffer decides on
// the first bytes (a signature, an ftyp box).
constexpr size_t kSniffedBytes = 64 << 10;
// A file of a format read where it lies that is smaller than this is read whole all the same: one
// read into a recycled buffer costs less than opening it for reading piece by piece.
constexpr uint64_t kReadWhereItLiesFrom = uint64_t{1} << 20;

}  // namespace

TPicture::~TPicture() { GiveBackBytes(graphic_.get()); }

TPicture& TPicture::operator=(TPicture&& other) noexcept {
    if (this != &other) {
        GiveBackBytes(graphic_.get());
        formats_ = std::move(other.formats_);
        inspector_ = std::move(other.inspector_);
        held_ = std::move(other.held_);
        THeldPicture::operator=(std::move(other));  // the picture and where it came from
    }
    return *this;
}

void TPicture::GiveBackBytes(TGraphic* graphic) noexcept {
    auto* kept = dynamic_cast<TKeptBytesGraphic*>(graphic);
    if (kept != nullptr && formats_.budget) formats_.budget->KeepBuffer(kept->TakeBytes());
}

bool TPicture::LoadWhereItLies(const TestTarget& target) {
    if (!formats_.budget || !formats_.ByContent()) return false;
    const ContentFormat* named =
        FindFormatByExtension(AsciiLower(ExtractFileExt(target.name)), formats_.enabled);
    if (named == nullptr) return false;
    // Nothing more is asked of a file the inspector is to see whole (no call: small files).
    const bool shown = static_cast<bool>(inspector_);
    if (shown && (!named->readWhereItLies || !nothingToFind_)) return false;
    const std::optional<uint64_t> size = platform::RegularFileSize(target.path);
    if (!size) return false;
    const bool overBudget = *size > formats_.budget->Capacity();
    if (!overBudget && (!named->readWhereItLies || *size < kReadWhereItLiesFrom)) return false;
    const platform::OpenedFile file(target.path, target.name);
    std::vector<uint8_t> head(kSniffedBytes);
    const long long got = file.ReadAt(0, head.data(), head.size());
    if (got < 0) throw EReadFault(msg::kStreamRead);
    head.resize(static_cast<size_t>(got));
    const ContentFormat* format = SniffFormat(head, formats_.enabled);
    const ContentFormat* chosen = format != nullptr ? format : named;
    if ((!overBudget || shown) && !chosen->readWhereItLies) return false;
    std::unique_ptr<TGraphic> graphic = chosen->create(formats_);
    auto* reader = dynamic_cast<TFormatReader*>(graphic.get());
    if (reader == nullptr || !reader->ReadsWhereItLies()) return false;
    if (shown && !nothingToFind_(file)) return false;
    if (overBudget) {
        reader->LoadFromOpenedFile(file);
    } else {
        // libtiff words some damage otherwise when it reads a file piece by piece (a directory
        // of no entries: "Failed to allocate memory" for "zero tag directories not supported"):
        // a file that fails so is read whole and judged in memory, whose words the verdict
        // gives. Sound files, nearly all, are read once.
        try {
            reader->LoadFromOpenedFile(file);
        } catch (const EVelbrinError&) {
            return false;
        }
    }
    GiveBackBytes(graphic_.get());
    graphic_ = std::move(graphic);
    held_ = {};
    source_ = file.Identity();
    sourcePath_ = target.path;
    sourceHeaderWord_ =
        head.size() >= 2 ? std::optional<uint16_t>(static_cast<uint16_t>(head[0] | (head[1] << 8)))
                         : std::nullopt;
    return true;
}

void TPicture::LoadFromFile(const TestTarget& target) {
    if (LoadWhereItLies(target)) return;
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
    std::optional<uint16_t> headerWord;
    Load(target.name, [&] {
        std::vector<uint8_t> bytes =
            platform::ReadFileDenyWrite(target.path, target.name, &read, &admit);
        if (bytes.size() >= 2) headerWord = static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
        return bytes;
    });
    // Held as long as the picture keeps the bytes; a reader that keeps none gave them back.
    if (dynamic_cast<const TKeptBytesGraphic*>(graphic_.get()) != nullptr) {
        held_ = std::move(admitted);
    } else {
        held_ = {};
    }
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
        GiveBackBytes(graphic_.get());
        graphic_ = std::move(graphic);
        return;
    }
    const FileFormat* format = FormatRegistry::Instance().Find(AsciiLower(ext));
    if (format == nullptr) throw EUnknownExtension(FormatMessage(msg::kUnknownExtension, ext));
    std::unique_ptr<TGraphic> graphic = format->create();
    struct GiveBackOnFailure {
        TPicture& holder;
        std::unique_ptr<TGraphic>& graphic;
        ~GiveBackOnFailure() {
            if (graphic) holder.GiveBackBytes(graphic.get());
        }
    } onFailure{*this, graphic};
    std::vector<uint8_t> file = read();
    if (inspector_) inspector_(file);
    graphic->LoadFromVector(std::move(file));
    // Only a picture that loaded completely replaces the one held.
    GiveBackBytes(graphic_.get());
    graphic_ = std::move(graphic);
}

}  // namespace velbrin
