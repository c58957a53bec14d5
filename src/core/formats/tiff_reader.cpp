// The TIFF reader. libtiff reads the file from memory through client procedures of our own, with
// error and warning handlers of this one open (nothing process-wide is touched): a warning is
// noted and passes, an error is kept in the client data and fails the file once the libtiff call
// that raised it has returned. libtiff's handlers are C callbacks, so nothing in them throws; the
// whole wall is the noexcept functions below, and the throwing is done outside them.

#include "formats/tiff_reader.h"

#include <tiffio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "base/errors.h"
#include "formats/byte_reader.h"
#include "formats/decode_budget.h"

namespace velbrin {

namespace {

constexpr size_t kMessageLength = 240;
// libtiff's largest single allocation: this many bytes a pixel of the pixel cap, and never less
// than kMinSingleAlloc (directories and tables of small pictures).
constexpr uint64_t kAllocBytesPerPixel = 4;
constexpr uint64_t kMinSingleAlloc = uint64_t{64} << 20;
// Every page is decoded, and pages may share their strips: the pages of one file together may
// hold this many times the pixel cap, which bounds a file's time.
constexpr uint64_t kPagePasses = 16;

constexpr uint16_t kLittleEndian = 0x4949;  // "II"
constexpr uint16_t kBigEndian = 0x4D4D;     // "MM"
constexpr uint16_t kClassicVersion = 42;
constexpr uint16_t kBigTiffVersion = 43;

std::string Num(uint64_t n) { return std::to_string(n); }

// ---- libtiff's wall

// The client data of one open: the file, in memory or open for reading where it lies, and what
// libtiff said.
struct TiffSession {
    std::span<const uint8_t> bytes;
    const platform::OpenedFile* opened = nullptr;  // set: read from there, not from bytes
    uint64_t size = 0;
    uint64_t position = 0;
    bool readFailed = false;  // the system failed a read of the opened file
    int errors = 0;
    int warnings = 0;
    char firstError[kMessageLength] = {};
};

// "module: text" into a message of kMessageLength bytes, cut short where it does not fit.
void Join(char* into, const char* module, const char* text) noexcept {
    size_t used = 0;
    const auto append = [&](const char* part) {
        while (*part != '\0' && used + 1 < kMessageLength) into[used++] = *part++;
        into[used] = '\0';
    };
    into[0] = '\0';
    if (module != nullptr && *module != '\0') {
        append(module);
        append(": ");
    }
    append(text);
}

// libtiff's message, named by its module unless its text already begins with the module.
// libtiff hands its printf format and arguments over; the attributes say so to the compilers.
__attribute__((format(printf, 3, 0))) void Note(char* into, const char* module, const char* format,
                                                va_list args) noexcept {
    char text[kMessageLength];
    std::vsnprintf(text, sizeof text, format, args);
    const size_t length = module != nullptr ? std::strlen(module) : 0;
    const bool named =
        length != 0 && std::strncmp(text, module, length) == 0 && text[length] == ':';
    // Some texts begin with the file's name, which is empty here: ": Can not read ...".
    const char* said = text[0] == ':' && text[1] == ' ' ? text + 2 : text;
    Join(into, named ? nullptr : module, said);
}

__attribute__((format(printf, 4, 0))) int OnError(TIFF*, void* data, const char* module,
                                                  const char* format, va_list args) {
    auto* session = static_cast<TiffSession*>(data);
    if (session->errors++ == 0) Note(session->firstError, module, format, args);
    return 1;  // handled: libtiff's process-wide handlers stay out of it
}

// libjpeg's warnings that mean a JPEG-compressed strip lacks data or holds corrupt data (libjpeg
// fills in gray and goes on); libtiff passes them on as its warnings, from "JPEGLib". Extraneous
// bytes before a marker lose nothing and do not count.
constexpr const char* kJpegDamage[] = {
    "Premature end of JPEG file",          "Corrupt JPEG data: premature end of data segment",
    "Corrupt JPEG data: bad Huffman code", "Corrupt JPEG data: bad arithmetic code",
    "Corrupt JPEG data: found marker",     "Inconsistent progression sequence",
};

__attribute__((format(printf, 4, 0))) int OnWarning(TIFF*, void* data, const char* module,
                                                    const char* format, va_list args) {
    auto* session = static_cast<TiffSession*>(data);
    ++session->warnings;
    if (module == nullptr || std::strcmp(module, "JPEGLib") != 0) return 1;
    char text[kMessageLength];
    std::vsnprintf(text, sizeof text, format, args);
    for (const char* damage : kJpegDamage) {
        if (std::strncmp(text, damage, std::strlen(damage)) != 0) continue;
        // Counted as an error: the strip's data are not all there.
        if (session->errors++ == 0) Join(session->firstError, module, text);
        break;
    }
    return 1;
}

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
    auto* session = static_cast<TiffSession*>(handle);
    if (size < 0) return -1;
    if (session->opened != nullptr) {
        const uint64_t left =
            session->position < session->size ? session->size - session->position : 0;
        const uint64_t n = static_cast<uint64_t>(size) < left ? static_cast<uint64_t>(size) : left;
        const long long got = session->opened->ReadAt(session->position, buffer, n);
        if (got < 0) {
            session->readFailed = true;
            return -1;
        }
        session->position += static_cast<uint64_t>(got);
        return static_cast<tmsize_t>(got);
    }
    ByteReader reader(session->bytes);
    reader.seek(session->position);
    const std::span<const uint8_t> part = reader.readUpTo(static_cast<uint64_t>(size));
    if (!part.empty()) std::memcpy(buffer, part.data(), part.size());
    session->position += part.size();
    return static_cast<tmsize_t>(part.size());
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
    auto* session = static_cast<TiffSession*>(handle);
    uint64_t base = 0;
    if (whence == SEEK_CUR) base = session->position;
    if (whence == SEEK_END) base = session->size;
    if (offset > UINT64_MAX / 2 || base + offset > UINT64_MAX / 2) return static_cast<toff_t>(-1);
    session->position = base + offset;
    return session->position;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) { return static_cast<TiffSession*>(handle)->size; }

// A file already in memory: libtiff reads strips where they lie (read-only, as the file is
// opened for reading). A file open for reading is not mapped: libtiff reads each strip in turn.
int MapProc(thandle_t handle, void** base, toff_t* size) {
    auto* session = static_cast<TiffSession*>(handle);
    if (session->opened != nullptr) return 0;
    *base = const_cast<uint8_t*>(session->bytes.data());
    *size = session->bytes.size();
    return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

TIFF* Open(TiffSession* session, uint64_t maxSingleAlloc) noexcept {
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    if (options == nullptr) return nullptr;
    TIFFOpenOptionsSetErrorHandlerExtR(options, OnError, session);
    TIFFOpenOptionsSetWarningHandlerExtR(options, OnWarning, session);
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options, static_cast<tmsize_t>(std::min<uint64_t>(maxSingleAlloc, INT64_MAX)));
    TIFF* tiff = TIFFClientOpenExt("", "r", session, ReadProc, WriteProc, SeekProc, CloseProc,
                                   SizeProc, MapProc, UnmapProc, options);
    TIFFOpenOptionsFree(options);
    return tiff;
}

// What a page's directory says about its picture data.
struct PageInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    bool tiled = false;
    uint32_t striles = 0;  // strips or tiles, of every plane
    uint64_t strileSize = 0;
    uint32_t rowsPerStrip = 0;
    uint32_t tileWidth = 0;
    uint32_t tileHeight = 0;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint16_t compression = COMPRESSION_NONE;
    bool codecConfigured = false;
};

PageInfo ReadPage(TIFF* tiff) noexcept {
    PageInfo page;
    TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &page.width);
    TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &page.height);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &page.planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &page.compression);
    page.codecConfigured = TIFFIsCODECConfigured(page.compression) != 0;
    page.tiled = TIFFIsTiled(tiff) != 0;
    if (page.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &page.tileWidth);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &page.tileHeight);
        page.striles = TIFFNumberOfTiles(tiff);
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &page.rowsPerStrip);
        page.striles = TIFFNumberOfStrips(tiff);
    }
    return page;
}

// The size of one decoded strip or tile; 0 when libtiff finds it too large.
uint64_t StrileBufferSize(TIFF* tiff, bool tiled) noexcept {
    const tmsize_t size = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

struct StrileBounds {
    uint64_t offset = 0;
    uint64_t count = 0;
    bool read = false;
};

StrileBounds Bounds(TIFF* tiff, uint32_t strile) noexcept {
    StrileBounds bounds;
    int offsetError = 0, countError = 0;
    bounds.offset = TIFFGetStrileOffsetWithErr(tiff, strile, &offsetError);
    bounds.count = TIFFGetStrileByteCountWithErr(tiff, strile, &countError);
    bounds.read = offsetError == 0 && countError == 0;
    return bounds;
}

// The bytes libtiff decoded into `buffer`, which holds a whole strip or tile of the page (its
// TIFFStripSize or TIFFTileSize, the most any of them decodes to); -1 when it failed. libtiff is
// told no size: given one, it reads an uncompressed strip of a file it has not mapped straight
// into the buffer, as many bytes as the strip decodes to whatever its byte count says, and would
// pass a strip that the same file in memory fails ("Not enough data for scanline").
tmsize_t Decode(TIFF* tiff, bool tiled, uint32_t strile, uint8_t* buffer) noexcept {
    constexpr auto kWhole = static_cast<tmsize_t>(-1);
    return tiled ? TIFFReadEncodedTile(tiff, strile, buffer, kWhole)
                 : TIFFReadEncodedStrip(tiff, strile, buffer, kWhole);
}

// The bytes a strip of `rows` rows decodes to, as libtiff reckons them; 0 when it cannot.
uint64_t StripRowsSize(TIFF* tiff, uint32_t rows) noexcept {
    const tmsize_t size = TIFFVStripSize(tiff, rows);
    return size > 0 ? static_cast<uint64_t>(size) : 0;
}

uint16_t FillOrder(TIFF* tiff) noexcept {
    uint16_t order = FILLORDER_MSB2LSB;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_FILLORDER, &order);
    return order;
}

int NextPage(TIFF* tiff) noexcept { return TIFFReadDirectory(tiff); }

tdir_t CountPages(TIFF* tiff) noexcept { return TIFFNumberOfDirectories(tiff); }

// ---- the strips and tiles libtiff need not decode

std::atomic<bool> strileWalk{true};
thread_local uint64_t strilesWalked = 0;

// A file open for reading, read ahead a piece at a time into a buffer of its own (read once,
// never zero-filled), so that the strips and tiles that follow one another take a read between
// them, not one each.
class FileWindow {
public:
    explicit FileWindow(const platform::OpenedFile& file)
        : file_(file), size_(static_cast<size_t>(std::min<uint64_t>(file.Size(), kPiece))) {}

    // Up to a piece of the file's bytes from `at` on, `n` of them at most (fewer at the end of a
    // piece); none when the read fails, or the buffer cannot be had.
    std::span<const uint8_t> At(uint64_t at, uint64_t n) {
        if (at < start_ || at - start_ >= filled_) {
            if (!data_) data_.reset(new (std::nothrow) uint8_t[size_]);
            const long long got = data_ ? file_.ReadAt(at, data_.get(), size_) : -1;
            if (got <= 0) {
                filled_ = 0;
                return {};
            }
            start_ = at;
            filled_ = static_cast<size_t>(got);
        }
        ByteReader piece({data_.get(), filled_});
        piece.seek(at - start_);
        return piece.readUpTo(static_cast<size_t>(std::min<uint64_t>(n, size_)));
    }

private:
    static constexpr size_t kPiece = size_t{256} << 10;

    const platform::OpenedFile& file_;
    const size_t size_;                // the buffer's: a piece, or the whole of a smaller file
    std::unique_ptr<uint8_t[]> data_;  // taken when the first piece is read
    uint64_t start_ = 0;               // where the bytes in the buffer begin in the file
    size_t filled_ = 0;                // and how many there are
};

// The bytes of one strip or tile, a piece at a time: of a file in memory, where they lie; of a
// file open for reading, through its window. None once they end, or once a read fails.
class StrileBytes {
public:
    StrileBytes(const TiffSession& session, FileWindow* window, uint64_t offset, uint64_t count)
        : window_(window), at_(offset), left_(count) {
        if (window == nullptr) {
            ByteReader file(session.bytes);
            file.seek(offset);
            // Inside the file: CheckStriles saw to that before any strip was decoded.
            piece_ = ByteReader(file.readExact(static_cast<size_t>(count)));
            left_ = 0;
        }
    }

    std::span<const uint8_t> readUpTo(size_t n) {
        if (piece_.remaining() == 0 && left_ > 0) {
            const std::span<const uint8_t> more = window_->At(at_, left_);
            if (more.empty()) {
                failed_ = true;
                left_ = 0;
                return {};
            }
            piece_ = ByteReader(more);
            at_ += more.size();
            left_ -= more.size();
        }
        return piece_.readUpTo(n);
    }

    // Reads the rest; whether every byte of the strip or tile was read.
    bool ReadAll() {
        while (!readUpTo(SIZE_MAX).empty()) {
        }
        return !failed_;
    }

private:
    FileWindow* window_;
    uint64_t at_;    // where the next piece of a file open for reading begins
    uint64_t left_;  // and how much is left to read
    ByteReader piece_{{}};
    bool failed_ = false;
};

// libtiff's LZW decoder (LZWDecode, 4.5), followed code by code without making a byte: what each
// code puts out is the length of its string, kept per code, so a strip costs a step per code
// where LZWDecode writes every byte. It answers only for the data an encoder writes: codes most
// significant bit first, a clear code first, then every code a byte, a clear or a code already in
// the table (or the one being added), the strip's bytes all out before any end code, and the
// table cleared before it fills. Anything else gives false, and libtiff decodes the strip itself
// and says what it finds (old-style codes, a code not yet in the table, a strip cut short or
// ended early).
class LzwWalk {
public:
    explicit LzwWalk(StrileBytes& data) : in_(data) {
        std::fill(length_.begin(), length_.begin() + kClear, uint16_t{1});
    }

    // Whether the codes put out `bytes` bytes or more, as LZWDecode asked for as many finds.
    bool Decodes(uint64_t bytes) {
        uint32_t code = 0;
        if (!NextCode(&code) || code != kClear) return false;
        uint64_t made = 0;
        for (;;) {
            // After a clear: 9-bit codes, nothing in the table, and a byte of its own first.
            bits_ = kMinBits;
            free_ = kFirstFree;
            widerAt_ = (1u << kMinBits) - 1;
            do {
                if (!NextCode(&code)) return false;
            } while (code == kClear);
            if (code >= kClear) return false;  // the end code, or a code not yet in the table
            uint32_t previous = code;
            if (++made >= bytes) return true;
            for (;;) {
                if (!NextCode(&code)) return false;
                if (code == kClear) break;
                if (code == kEnd || code > free_ || free_ == kFullTable) return false;
                length_[free_] = static_cast<uint16_t>(length_[previous] + 1);
                // LZWDecode widens its codes one entry early, as the encoders of TIFF do.
                if (++free_ == widerAt_) {
                    ++bits_;
                    widerAt_ = (1u << bits_) - 1;
                }
                made += length_[code];
                if (made >= bytes) return true;
                previous = code;
            }
        }
    }

private:
    static constexpr uint32_t kClear = 256;
    static constexpr uint32_t kEnd = 257;
    static constexpr uint32_t kFirstFree = 258;
    static constexpr uint32_t kMinBits = 9;
    // libtiff's encoder clears its table when it holds 4094 codes; LZWDecode goes on past that
    // (old files), which the walk leaves to it.
    static constexpr uint32_t kFullTable = 4094;

    // The next code of `bits_` bits; false where the data end first (LZWDecode's "not
    // terminated with EOI code").
    bool NextCode(uint32_t* code) {
        while (count_ < bits_) {
            const std::span<const uint8_t> more = in_.readUpTo((64 - count_) / 8);
            if (more.empty()) return false;
            for (const uint8_t byte : more) {
                window_ |= uint64_t{byte} << (56 - count_);
                count_ += 8;
            }
        }
        *code = static_cast<uint32_t>(window_ >> (64 - bits_));
        window_ <<= bits_;
        count_ -= bits_;
        return true;
    }

    StrileBytes& in_;
    uint64_t window_ = 0;  // the bits not taken yet, the first at the top
    uint32_t count_ = 0;   // how many
    uint32_t bits_ = kMinBits;
    uint32_t free_ = kFirstFree;  // the code the table adds next
    uint32_t widerAt_ = 0;        // the code whose adding widens the codes by a bit
    // The length of each code's string (a byte's: 1).
    std::array<uint16_t, 4096> length_{};
};

// Which of a page's strips or tiles are vouched for without libtiff's decode: those uncompressed
// or LZW, their bits in the usual order. One is vouched for when its data hold what libtiff would
// decode without a word: uncompressed, as many bytes as it decodes to (of a file open for
// reading, every byte read); LZW, codes the walk follows as far, once libtiff has decoded one of
// the same decoded size on the page (its codec set up, a predictor's checks of that size
// passed). Every other one libtiff decodes, and says what it finds; where it decodes one to
// another size than the walk reckons, the walk stands aside for the rest of the page.
class StrileWalk {
public:
    StrileWalk(TIFF* tiff, const TiffSession& session, const PageInfo& page, uint64_t strileSize)
        : tiff_(tiff), session_(session), page_(page), strileSize_(strileSize) {
        on_ = strileWalk.load(std::memory_order_relaxed) &&
              (page.compression == COMPRESSION_NONE || page.compression == COMPRESSION_LZW) &&
              FillOrder(tiff) == FILLORDER_MSB2LSB && page.striles > 0;
        if (on_ && session.opened != nullptr) window_.emplace(*session.opened);
        // LZWDecode takes the page's old-style codes (least significant bit first) from the
        // first strip it decodes: this one's data begin with a clear code, most significant bit
        // first, and so none of the page's are old-style.
        if (on_ && page.compression == COMPRESSION_LZW) {
            std::optional<StrileBytes> first = Data(0);
            const std::span<const uint8_t> two = first ? first->readUpTo(2) : std::span<uint8_t>();
            on_ = two.size() == 2 && two[0] == 0x80 && (two[1] & 0x80) == 0;
        }
    }

    bool Vouches(uint32_t strile) {
        if (!on_) return false;
        const uint64_t bytes = DecodedSize(strile);
        if (bytes == 0) return false;
        // An uncompressed strip has no codec to set up and no predictor: libtiff's own decode
        // asks of it only its byte count.
        if (page_.compression != COMPRESSION_NONE &&
            std::find(known_.begin(), known_.end(), bytes) == known_.end()) {
            return false;
        }
        std::optional<StrileBytes> data = Data(strile);
        if (!data) return false;
        bool vouched = false;
        if (page_.compression == COMPRESSION_NONE) {
            // The bytes' values decide nothing: read where the file lies, they need only be read,
            // a large strip's without a copy.
            const StrileBounds bounds = Bounds(tiff_, strile);
            vouched = bounds.count >= bytes &&
                      (session_.opened == nullptr ||
                       (bounds.count >= kReadThroughFrom
                            ? session_.opened->ReadThrough(bounds.offset, bounds.count)
                            : data->ReadAll()));
        } else {
            vouched = LzwWalk(*data).Decodes(bytes);
        }
        if (vouched) ++strilesWalked;
        return vouched;
    }

    // libtiff decoded `bytes` of strip or tile `strile`.
    void Decoded(uint32_t strile, uint64_t bytes) {
        if (!on_) return;
        // Reckoned otherwise than libtiff did: the walk stands aside for the rest of the page.
        if (DecodedSize(strile) != bytes) {
            on_ = false;
            return;
        }
        if (std::find(known_.begin(), known_.end(), bytes) == known_.end()) known_.push_back(bytes);
    }

private:
    // libtiff refuses a strip or tile of no bytes, and reads no more than ten times the decoded
    // size and 4 KiB of one of over a megabyte (with a word of its own): those it decodes.
    static constexpr uint64_t kLargeStrile = uint64_t{1} << 20;
    static constexpr uint64_t kLargeStrileSlack = 4096;
    static constexpr uint64_t kLargeStrileRatio = 10;
    // An uncompressed strip or tile of a file open for reading this large is read through, its
    // bytes copied nowhere; a smaller one through the window, with those that follow it.
    static constexpr uint64_t kReadThroughFrom = uint64_t{64} << 10;

    // The strip's or tile's bytes in the file, none when libtiff would not take them as they are.
    std::optional<StrileBytes> Data(uint32_t strile) {
        const StrileBounds bounds = Bounds(tiff_, strile);
        if (!bounds.read || bounds.count == 0) return std::nullopt;
        if (bounds.count > kLargeStrile &&
            (bounds.count - kLargeStrileSlack) / kLargeStrileRatio > strileSize_) {
            return std::nullopt;
        }
        return std::optional<StrileBytes>(std::in_place, session_, window_ ? &*window_ : nullptr,
                                          bounds.offset, bounds.count);
    }

    // What libtiff decodes the strip or tile to: a whole tile, or the strip's rows, the last
    // strip of a plane as many as are left.
    uint64_t DecodedSize(uint32_t strile) const {
        if (page_.tiled) return strileSize_;
        const uint64_t perStrip = std::min(page_.rowsPerStrip, page_.height);
        if (perStrip == 0) return 0;
        const uint64_t perPlane = (uint64_t{page_.height} + perStrip - 1) / perStrip;
        const uint64_t above = strile % perPlane * perStrip;
        return StripRowsSize(tiff_,
                             static_cast<uint32_t>(std::min(perStrip, page_.height - above)));
    }

    TIFF* tiff_;
    const TiffSession& session_;
    const PageInfo& page_;
    const uint64_t strileSize_;
    bool on_ = false;
    std::vector<uint64_t> known_;       // the decoded sizes libtiff decoded on the page
    std::optional<FileWindow> window_;  // of a file open for reading
};

// ---- the rows, for a picture of the file

// A band of a page's rows as libtiff's RGBA interface gives them, top row first, converted from
// whatever layout the page has. The raster is the band's alone.
struct RgbaBand {
    TIFFRGBAImage image;
    bool begun = false;
};

bool BeginRgba(TIFF* tiff, RgbaBand* band) noexcept {
    char message[1024];
    if (!TIFFRGBAImageOK(tiff, message)) return false;
    band->begun = TIFFRGBAImageBegin(&band->image, tiff, 1, message) != 0;
    if (band->begun) band->image.req_orientation = ORIENTATION_TOPLEFT;
    return band->begun;
}

bool GetRgbaRows(RgbaBand* band, uint32_t top, uint32_t width, uint32_t rows,
                 uint32_t* raster) noexcept {
    band->image.row_offset = static_cast<int>(top);
    band->image.col_offset = 0;
    return TIFFRGBAImageGet(&band->image, raster, width, rows) != 0;
}

void EndRgba(RgbaBand* band) noexcept {
    if (band->begun) TIFFRGBAImageEnd(&band->image);
    band->begun = false;
}

// ---- the checks

constexpr const char* kFormat = "TIFF";

// Builds the failure of a TIFF file: libtiff's words and where in the detail.
// A read of a file open where it lies that the system failed is no damage of the file: it fails
// as the read of a whole file would.
class Failure {
public:
    Failure(std::string where, const TiffSession& session)
        : where_(std::move(where)), session_(session) {}
    [[noreturn]] void Raise(const std::string& what, std::optional<IntactPart> intact = {}) const {
        if (session_.readFailed) throw EReadFault(msg::kStreamRead);
        ThrowInvalidPicture(kFormat, "TIFF: " + where_ + what, intact);
    }

private:
    std::string where_;
    const TiffSession& session_;
};

// The rows of a page whole above strip or tile `strile` (of its plane).
uint64_t RowsAbove(const PageInfo& page, uint32_t strile) {
    uint64_t rows = 0;
    if (page.tiled) {
        const uint64_t across =
            page.tileWidth == 0 ? 1 : (page.width + page.tileWidth - 1) / page.tileWidth;
        const uint64_t down =
            page.tileHeight == 0 ? 1 : (page.height + page.tileHeight - 1) / page.tileHeight;
        const uint64_t perPlane = across * down == 0 ? 1 : across * down;
        rows = (strile % perPlane) / across * page.tileHeight;
    } else {
        const uint64_t rps = page.rowsPerStrip == 0 ? page.height : page.rowsPerStrip;
        const uint64_t perPlane = rps == 0 ? 1 : (page.height + rps - 1) / rps;
        rows = (strile % (perPlane == 0 ? 1 : perPlane)) * rps;
    }
    return rows < page.height ? rows : page.height;
}

// The size of a page's decoded strip or tile, within what one may take (maxAlloc, 0: no cap).
uint64_t CheckedStrileSize(TIFF* tiff, const TiffSession& session, const PageInfo& page,
                           uint64_t maxAlloc, const Failure& failure) {
    if (!page.codecConfigured) {
        failure.Raise("compression " + Num(page.compression) + ", which libtiff cannot decode");
    }
    const uint64_t strileSize = StrileBufferSize(tiff, page.tiled);
    if (session.errors != 0 || strileSize == 0) {
        failure.Raise(session.errors != 0 ? session.firstError : "libtiff cannot size its strips");
    }
    if (maxAlloc != 0 && strileSize > maxAlloc) {
        failure.Raise(std::string("a ") + (page.tiled ? "tile" : "strip") + " needs " +
                      Num(strileSize) + " bytes, more than the " + Num(maxAlloc) +
                      " bytes allowed for one");
    }
    return strileSize;
}

// Every strip or tile of the page inside the file before any is decoded, then each decoded into
// `buffer` (those the walk does not vouch for; `strileSize` is the page's TIFFStripSize or
// TIFFTileSize); a failure says how much is intact by `intactAt` of the strip or tile it met.
void CheckStriles(TIFF* tiff, const TiffSession& session, const PageInfo& page, uint64_t fileSize,
                  uint64_t strileSize, std::span<uint8_t> buffer, const Failure& failure,
                  const std::function<IntactPart(uint32_t)>& intactAt) {
    const char* kind = page.tiled ? "tile " : "strip ";
    for (uint32_t s = 0; s < page.striles; ++s) {
        const StrileBounds bounds = Bounds(tiff, s);
        const std::string which = kind + Num(s + 1) + " of " + Num(page.striles);
        if (!bounds.read || session.errors != 0) {
            failure.Raise(
                which + " has no offset or byte count" +
                    (session.errors != 0 ? std::string(": ") + session.firstError : std::string()),
                intactAt(s));
        }
        if (bounds.offset > fileSize || bounds.count > fileSize - bounds.offset) {
            failure.Raise(which + " lies past the end of the file (bytes " + Num(bounds.offset) +
                              " to " + Num(bounds.offset + bounds.count) + " of a " +
                              Num(fileSize) + "-byte file)",
                          intactAt(s));
        }
    }
    StrileWalk walk(tiff, session, page, strileSize);
    for (uint32_t s = 0; s < page.striles; ++s) {
        if (walk.Vouches(s)) continue;
        assert(buffer.size() >= strileSize);
        const tmsize_t decoded = Decode(tiff, page.tiled, s, buffer.data());
        if (decoded < 0 || session.errors != 0) {
            failure.Raise(kind + Num(s + 1) + " of " + Num(page.striles) + " does not decode: " +
                              (session.errors != 0 ? session.firstError : "no reason given"),
                          intactAt(s));
        }
        walk.Decoded(s, static_cast<uint64_t>(decoded));
    }
}

}  // namespace

void SetTiffStripWalk(bool on) noexcept { strileWalk.store(on); }

uint64_t TiffStripsWalked() noexcept { return strilesWalked; }

bool SniffTiff(std::span<const uint8_t> head) {
    if (head.size() < 4) return false;
    ByteReader reader(head);
    const uint16_t order = reader.u16le();
    uint16_t version = 0;
    if (order == kLittleEndian) {
        version = reader.u16le();
    } else if (order == kBigEndian) {
        version = reader.u16be();
    } else {
        return false;
    }
    return version == kClassicVersion || version == kBigTiffVersion;
}

struct TTiffImage::Session : TiffSession {};

void TTiffImage::LoadFromBytes(std::span<const uint8_t> file) {
    Session session;
    session.bytes = file;
    session.size = file.size();
    Check(session, file.first(std::min<size_t>(file.size(), 4)));
}

void TTiffImage::LoadFromOpenedFile(const platform::OpenedFile& file) {
    Session session;
    session.opened = &file;
    session.size = file.Size();
    uint8_t head[4] = {};
    const long long got = file.ReadAt(0, head, sizeof head);
    if (got < 0) throw EReadFault(msg::kStreamRead);
    Check(session, std::span<const uint8_t>(head, static_cast<size_t>(got)));
}

void TTiffImage::Check(Session& session, std::span<const uint8_t> head) {
    const uint64_t fileSize = session.size;
    if (!SniffTiff(head)) {
        Failure("", session)
            .Raise(fileSize < 4
                       ? "the file ends after " + Num(fileSize) + " bytes, within the header"
                       : "no TIFF header (II or MM, 42 or 43)");
    }
    // libtiff's own allocations: within what the pixel limit allows one strip, and the memory
    // limit (the strip buffer below is ours, and reserved from the scan's budget).
    uint64_t maxAlloc = 0;
    if (Settings().maxPixels != 0) {
        maxAlloc =
            std::max(SaturatingProduct(Settings().maxPixels, kAllocBytesPerPixel), kMinSingleAlloc);
    }
    const uint64_t libtiffAlloc =
        std::max(std::min(maxAlloc == 0 ? UINT64_MAX : maxAlloc, MemoryLimit()), kMinSingleAlloc);
    TiffHandle tiff(Open(&session, libtiffAlloc));
    if (!tiff || session.errors != 0) {
        Failure("", session)
            .Raise(std::string("libtiff cannot read the first directory: ") +
                   (session.errors != 0 ? session.firstError : "no reason given"));
    }
    // The page count decides how damage is told (rows of one page, or whole pages of several);
    // the chain of directories is walked again page by page below, where its faults count.
    const uint64_t pageCount = CountPages(tiff.get());
    session.errors = 0;
    session.firstError[0] = '\0';

    std::unique_ptr<uint8_t[]> buffer;
    uint64_t bufferSize = 0;
    DecodeBudget::Reservation bufferHeld;
    uint64_t pagesRead = 0;
    uint64_t pixelsRead = 0;
    for (;;) {
        ++pagesRead;
        const std::string where =
            pageCount > 1 ? "page " + Num(pagesRead) + " of " + Num(pageCount) + ": " : "";
        const Failure failure(where, session);
        const PageInfo page = ReadPage(tiff.get());
        if (page.width == 0 || page.height == 0) failure.Raise("the picture is empty");
        // The cap, before any strip of the page is decoded.
        if (pagesRead == 1) {
            SetSize(kFormat, page.width, page.height);
        } else {
            AdmitPicture(kFormat, page.width, page.height);
        }
        pixelsRead += uint64_t{page.width} * page.height;  // 32-bit sizes: no wrap in 2^32 pages
        AdmitTotal(kFormat, "pages", pagesRead, pixelsRead, kPagePasses);
        const uint64_t strileSize = CheckedStrileSize(tiff.get(), session, page, maxAlloc, failure);
        if (strileSize > bufferSize) {
            buffer.reset();
            bufferHeld = {};
            bufferHeld = ReserveDecode(kFormat, page.tiled ? "a decoded tile" : "a decoded strip",
                                       strileSize);
            buffer.reset(new (std::nothrow) uint8_t[strileSize]);
            if (!buffer) throw EOutOfMemory(msg::kOutOfMemory);
            bufferSize = strileSize;
        }
        const auto intactAt = [&](uint32_t strile) -> IntactPart {
            if (pageCount > 1) return {pagesRead - 1, pageCount, IntactPart::Unit::kFrames};
            return {RowsAbove(page, strile), page.height, IntactPart::Unit::kRows};
        };
        CheckStriles(tiff.get(), session, page, fileSize, strileSize, {buffer.get(), bufferSize},
                     failure, intactAt);
        const int next = NextPage(tiff.get());
        if (session.errors != 0) {
            Failure("", session)
                .Raise("the directory of page " + Num(pagesRead + 1) +
                           " cannot be read: " + session.firstError,
                       pageCount > 1 ? std::optional<IntactPart>(IntactPart{
                                           pagesRead, pageCount, IntactPart::Unit::kFrames})
                                     : std::nullopt);
        }
        if (next == 0) break;
    }
    pages_ = static_cast<int>(pagesRead);
}

DecodedRows DecodeTiffRows(std::span<const uint8_t> file, RowSink& sink,
                           const FormatSettings& settings) {
    DecodedRows decoded;
    if (!SniffTiff(file)) return decoded;
    TiffSession session;
    session.bytes = file;
    uint64_t maxAlloc = 0;
    if (settings.maxPixels != 0) {
        maxAlloc = std::max(settings.maxPixels * kAllocBytesPerPixel, kMinSingleAlloc);
    }
    TiffHandle tiff(Open(&session, maxAlloc));
    if (!tiff || session.errors != 0) return decoded;
    const PageInfo page = ReadPage(tiff.get());
    if (!page.codecConfigured || !RowDecodeFits(settings, page.width, page.height, 4)) {
        return decoded;
    }
    // Bands of whole strips or rows of tiles, so that each is decoded once, at most
    // kMaxDecodeRowBytes of raster.
    const uint64_t rowBytes = uint64_t{page.width} * 4;
    uint64_t bandRows = page.tiled ? page.tileHeight : page.rowsPerStrip;
    if (bandRows == 0 || bandRows > page.height) bandRows = page.height;
    bandRows = std::max<uint64_t>(1, std::min(bandRows, kMaxDecodeRowBytes / rowBytes));
    std::unique_ptr<uint32_t[]> raster(new (std::nothrow) uint32_t[page.width * bandRows]);
    std::unique_ptr<uint8_t[]> rgba(new (std::nothrow) uint8_t[rowBytes]);
    if (!raster || !rgba) return decoded;
    RgbaBand band;
    if (!BeginRgba(tiff.get(), &band) || session.errors != 0) {
        EndRgba(&band);
        return decoded;
    }
    if (!sink.Begin(page.width, page.height)) {
        EndRgba(&band);
        return decoded;
    }
    decoded.began = true;
    for (uint64_t top = 0; top < page.height; top += bandRows) {
        const auto rows = static_cast<uint32_t>(std::min<uint64_t>(bandRows, page.height - top));
        std::fill(raster.get(), raster.get() + page.width * bandRows, 0xFF808080u);
        const bool read =
            GetRgbaRows(&band, static_cast<uint32_t>(top), page.width, rows, raster.get()) &&
            session.errors == 0;
        // What a band that failed holds is the decoder's too, shown below the damage.
        for (uint32_t r = 0; r < rows; ++r) {
            const uint32_t* in = raster.get() + static_cast<size_t>(r) * page.width;
            for (uint32_t x = 0; x < page.width; ++x) {
                uint8_t* out = rgba.get() + 4 * static_cast<size_t>(x);
                out[0] = static_cast<uint8_t>(TIFFGetR(in[x]));
                out[1] = static_cast<uint8_t>(TIFFGetG(in[x]));
                out[2] = static_cast<uint8_t>(TIFFGetB(in[x]));
                out[3] = static_cast<uint8_t>(TIFFGetA(in[x]));
            }
            sink.Pixels(static_cast<uint32_t>(top + r), 0, 1, 4,
                        {rgba.get(), static_cast<size_t>(rowBytes)});
        }
        if (!read) {
            decoded.damage = IntactPart{top, page.height};
            break;
        }
    }
    EndRgba(&band);
    return decoded;
}

std::unique_ptr<TGraphic> CreateTiffReader(const FormatSettings& settings) {
    return std::make_unique<TTiffImage>(settings);
}

}  // namespace velbrin
