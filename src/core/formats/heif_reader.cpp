// The HEIF and AVIF reader. libheif is a C library that reports every failure as a returned
// heif_error and calls nothing of ours, so its wall is simple: each call's error is turned into
// our exception after the call has returned, and every libheif object is released by a deleter
// on every path.

#include "formats/heif_reader.h"

#include <libheif/heif.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"
#include "base/shared_library.h"
#include "base/text.h"
#include "formats/byte_reader.h"
#include "formats/decode_budget.h"

namespace velbrin {

namespace {

// libheif's functions this reader calls, from the library opened when the first HEIF or AVIF
// file is read (shared_library.h): loading it sets its decoders up, which costs every start.
#define VELBRIN_HEIF_FUNCTIONS(X)                   \
    X(heif_context_alloc)                           \
    X(heif_context_free)                            \
    X(heif_context_set_max_decoding_threads)        \
    X(heif_context_read_from_memory_without_copy)   \
    X(heif_context_get_number_of_top_level_images)  \
    X(heif_context_get_list_of_top_level_image_IDs) \
    X(heif_context_get_image_handle)                \
    X(heif_image_handle_get_ispe_width)             \
    X(heif_image_handle_get_ispe_height)            \
    X(heif_image_handle_get_luma_bits_per_pixel)    \
    X(heif_image_handle_get_chroma_bits_per_pixel)  \
    X(heif_image_handle_is_primary_image)           \
    X(heif_image_handle_release)                    \
    X(heif_image_release)                           \
    X(heif_decoding_options_alloc)                  \
    X(heif_decoding_options_free)                   \
    X(heif_decode_image)                            \
    X(heif_context_get_primary_image_handle)        \
    X(heif_image_get_plane_readonly)                \
    X(heif_image_get_width)                         \
    X(heif_image_get_height)

VELBRIN_LOADED_FUNCTIONS(HeifFunctions, Heif, VELBRIN_LIBHEIF_SONAME, VELBRIN_HEIF_FUNCTIONS)
#undef VELBRIN_HEIF_FUNCTIONS

struct ContextFree {
    void operator()(heif_context* c) const { Heif().heif_context_free(c); }
};
struct HandleRelease {
    void operator()(heif_image_handle* h) const { Heif().heif_image_handle_release(h); }
};
struct ImageRelease {
    void operator()(heif_image* i) const { Heif().heif_image_release(i); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* o) const { Heif().heif_decoding_options_free(o); }
};
using Context = std::unique_ptr<heif_context, ContextFree>;
using Handle = std::unique_ptr<heif_image_handle, HandleRelease>;
using Image = std::unique_ptr<heif_image, ImageRelease>;
using Options = std::unique_ptr<heif_decoding_options, OptionsFree>;

// What a libheif error says, from its codes. The message text is not used: libheif 1.15 hands
// some parse errors over with a message pointer into memory it has already freed.
const char* CodeWords(heif_error_code code) {
    switch (code) {
        case heif_error_Invalid_input:
            return "Invalid input";
        case heif_error_Unsupported_filetype:
            return "Unsupported file type";
        case heif_error_Unsupported_feature:
            return "Unsupported feature";
        case heif_error_Memory_allocation_error:
            return "Memory allocation error";
        case heif_error_Decoder_plugin_error:
            return "Decoder error";
        default:
            return "Error";
    }
}

const char* SubcodeWords(heif_suberror_code code) {
    switch (code) {
        case heif_suberror_End_of_data:
            return "unexpected end of data";
        case heif_suberror_Invalid_box_size:
            return "invalid box size";
        case heif_suberror_No_ftyp_box:
            return "no ftyp box";
        case heif_suberror_No_idat_box:
            return "no idat box";
        case heif_suberror_No_meta_box:
            return "no meta box";
        case heif_suberror_No_hdlr_box:
            return "no hdlr box";
        case heif_suberror_No_hvcC_box:
            return "no hvcC box";
        case heif_suberror_No_pitm_box:
            return "no pitm box";
        case heif_suberror_No_ipco_box:
            return "no ipco box";
        case heif_suberror_No_ipma_box:
            return "no ipma box";
        case heif_suberror_No_iloc_box:
            return "no iloc box";
        case heif_suberror_No_iinf_box:
            return "no iinf box";
        case heif_suberror_No_iprp_box:
            return "no iprp box";
        case heif_suberror_No_iref_box:
            return "no iref box";
        case heif_suberror_No_pict_handler:
            return "no picture handler";
        case heif_suberror_Ipma_box_references_nonexisting_property:
            return "ipma box references a property that does not exist";
        case heif_suberror_No_properties_assigned_to_item:
            return "an item has no properties";
        case heif_suberror_No_item_data:
            return "an item has no data";
        case heif_suberror_Invalid_grid_data:
            return "invalid grid data";
        case heif_suberror_Missing_grid_images:
            return "grid tiles missing";
        case heif_suberror_Invalid_clean_aperture:
            return "invalid clean aperture";
        case heif_suberror_Invalid_overlay_data:
            return "invalid overlay data";
        case heif_suberror_Overlay_image_outside_of_canvas:
            return "overlay image outside the canvas";
        case heif_suberror_No_or_invalid_primary_item:
            return "no primary image, or an invalid one";
        case heif_suberror_No_infe_box:
            return "no infe box";
        case heif_suberror_Invalid_image_size:
            return "invalid image size";
        case heif_suberror_Invalid_pixi_box:
            return "invalid pixi box";
        case heif_suberror_No_av1C_box:
            return "no av1C box";
        case heif_suberror_Wrong_tile_image_chroma_format:
            return "a tile's chroma format differs";
        case heif_suberror_Wrong_tile_image_pixel_depth:
            return "a tile's bit depth differs";
        case heif_suberror_Security_limit_exceeded:
            return "a security limit is exceeded";
        case heif_suberror_Nonexisting_item_referenced:
            return "a reference to an item that does not exist";
        case heif_suberror_Unsupported_codec:
            return "unsupported codec";
        case heif_suberror_Unsupported_image_type:
            return "unsupported image type";
        case heif_suberror_Unsupported_data_version:
            return "unsupported data version";
        case heif_suberror_Unsupported_item_construction_method:
            return "unsupported item construction method";
        case heif_suberror_Unsupported_bit_depth:
            return "unsupported bit depth";
        default:
            return nullptr;
    }
}

std::string Words(const heif_error& error) {
    std::string text = CodeWords(error.code);
    if (error.subcode == heif_suberror_Unspecified) return text;
    if (const char* sub = SubcodeWords(error.subcode)) return text + ": " + sub;
    return text + " (" + std::to_string(error.code) + "/" + std::to_string(error.subcode) + ")";
}

// Bytes per pixel of a decode: the decoded picture in its own chroma layout, the decoder's
// reference and spare pictures, and libheif's grid assembly. Measured on Debian 12 (libheif
// 1.15 with libde265 and aom) as the peak resident memory of single decodes at 3 and 12
// megapixels, less that of a tiny picture and the file's bytes (bench/decode-memory.sh). Each is
// the largest of its decoder, sample size and chroma layout with a quarter more, rounded up;
// samples of more than 8 bits take two bytes each. A picture whose layout the file does not say
// is reckoned as 4:4:4, one whose sample size libheif does not say as deep.
struct PerPixel {
    uint64_t subsampled;  // 4:2:0, or monochrome
    uint64_t full;        // 4:2:2 and 4:4:4
};
// HEVC: 6.9 bytes a pixel at 8 bits 4:2:0, 9.4 at 4:4:4, 12.9 at 10 bits 4:2:0, 15.4 at 4:4:4.
constexpr PerPixel kHevcDecodeBytesPerPixel{9, 12};
constexpr PerPixel kHevcDeepDecodeBytesPerPixel{17, 20};
// AV1: 15.7 at 8 bits 4:2:0, 19.1 at 4:4:4, 18.9 at 10 bits 4:2:0, 25.3 at 4:4:4.
constexpr PerPixel kAomDecodeBytesPerPixel{20, 24};
constexpr PerPixel kAomDeepDecodeBytesPerPixel{24, 32};
constexpr uint64_t kHeifDecodeBase = uint64_t{16} << 20;
// Every AV1 picture is decoded by this one of libheif's decoders, whichever brand sent the file
// here. libheif 1.15 runs dav1d with a thread per processor and has no setting for it; its aom
// decoder runs in the calling thread (and was the faster of the two on one core here). dav1d on
// its own, in one thread, takes a third of aom's time, but it does not check the trailing bits of
// each tile as aom does: a flipped bit or a run of zeros in the coded data passes it.
constexpr const char* kAv1Decoder = "aom";
// libheif's parser takes time that grows faster than the count of items (19,600 tiles of a grid
// took it 12 s): a file of more items fails before libheif reads it. A photograph of 48
// megapixels in tiles of 512 x 512 has about 200.
constexpr uint64_t kMaxItems = 4096;

// The deepest samples of a picture, in bits; 0 when libheif does not say (a grid, say).
int BitsPerSample(const heif_image_handle* handle) {
    const int luma = Heif().heif_image_handle_get_luma_bits_per_pixel(handle);
    const int chroma = Heif().heif_image_handle_get_chroma_bits_per_pixel(handle);
    if (luma <= 0) return 0;
    return std::max(luma, chroma);
}

bool IsDerivedImage(const std::string& type) { return type == "grid" || type == "iovl"; }

// Whether the primary image, or one of the pictures it is made of, is coded in AV1.
bool CodedInAv1(const HeifItemTable& table) {
    const auto primary = table.items.find(table.primary);
    if (primary == table.items.end()) return false;
    if (primary->second.type == "av01") return true;
    return std::any_of(primary->second.parts.begin(), primary->second.parts.end(),
                       [&](uint32_t id) {
                           const auto part = table.items.find(id);
                           return part != table.items.end() && part->second.type == "av01";
                       });
}

// libheif says a box is missing that our own reading found (it gave up on a table it could not
// take, as with a grid of 65,280 tiles): what the box holds, by our reading; nothing when
// libheif's words stand.
std::optional<std::string> FoundBox(heif_suberror_code code, const HeifItemTable& table) {
    const auto any = [&](auto has) {
        return std::any_of(table.items.begin(), table.items.end(),
                           [&](const auto& entry) { return has(entry.second); });
    };
    const std::string items =
        std::to_string(table.items.size()) + (table.items.size() == 1 ? " item" : " items");
    switch (code) {
        case heif_suberror_No_meta_box:
            return "the meta box, which holds " + items;
        case heif_suberror_No_pitm_box:
            if (table.primary != 0)
                return "the pitm box, naming item " + std::to_string(table.primary);
            return std::nullopt;
        case heif_suberror_No_iinf_box:
            if (any([](const HeifItem& i) { return !i.type.empty(); }))
                return "the iinf box, which names " + items;
            return std::nullopt;
        case heif_suberror_No_iloc_box:
            if (any([](const HeifItem& i) { return i.located; }))
                return "the iloc box, which locates " + items;
            return std::nullopt;
        case heif_suberror_No_iref_box:
            if (any([](const HeifItem& i) { return !i.parts.empty(); })) return "the iref box";
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// The largest grid's tile count, to say what a file's items are.
size_t LargestGrid(const HeifItemTable& table) {
    size_t largest = 0;
    for (const auto& [id, item] : table.items) largest = std::max(largest, item.parts.size());
    return largest;
}

// How the chroma of an image is sampled, from its coding configuration (for a grid, that of its
// first tile): full when the file does not say.
HeifChroma ChromaOf(const HeifItemTable& table, uint32_t id) {
    auto it = table.items.find(id);
    if (it != table.items.end() && IsDerivedImage(it->second.type) && !it->second.parts.empty()) {
        it = table.items.find(it->second.parts.front());
    }
    if (it == table.items.end()) return HeifChroma::kFull;
    if (it->second.type == "hvc1") {
        // chromaFormat, in the low bits of hvcC's 17th byte: 0 monochrome, 1 4:2:0.
        const HeifProperty* hvcc = FindHeifProperty(table, it->second, "hvcC");
        if (hvcc == nullptr) return HeifChroma::kFull;
        ByteReader in(hvcc->payload);
        if (in.skip(16) < 16 || in.remaining() < 1) return HeifChroma::kFull;
        return (in.u8() & 3) <= 1 ? HeifChroma::kSubsampled : HeifChroma::kFull;
    }
    if (it->second.type == "av01") {
        // The flags of av1C's third byte: monochrome, then chroma subsampled across and down.
        const HeifProperty* av1c = FindHeifProperty(table, it->second, "av1C");
        if (av1c == nullptr) return HeifChroma::kFull;
        ByteReader in(av1c->payload);
        if (in.skip(2) < 2 || in.remaining() < 1) return HeifChroma::kFull;
        const uint8_t flags = in.u8();
        const bool monochrome = (flags & 0x10) != 0;
        return monochrome || (flags & 0x0C) == 0x0C ? HeifChroma::kSubsampled : HeifChroma::kFull;
    }
    return HeifChroma::kFull;
}

}  // namespace

uint64_t HeifDecodeBytes(uint64_t pixels, HeifDecoder decoder, int bitsPerSample,
                         HeifChroma chroma) {
    const bool deep = bitsPerSample < 1 || bitsPerSample > 8;
    PerPixel perPixel{};
    switch (decoder) {
        case HeifDecoder::kLibde265:
            perPixel = deep ? kHevcDeepDecodeBytesPerPixel : kHevcDecodeBytesPerPixel;
            break;
        case HeifDecoder::kAom:
            perPixel = deep ? kAomDeepDecodeBytesPerPixel : kAomDecodeBytesPerPixel;
            break;
    }
    return kHeifDecodeBase +
           pixels * (chroma == HeifChroma::kSubsampled ? perPixel.subsampled : perPixel.full);
}

std::unique_ptr<TGraphic> CreateHeifReader(const FormatSettings& settings) {
    return std::make_unique<THeifImage>(settings);
}

std::unique_ptr<TGraphic> CreateAvifReader(const FormatSettings& settings) {
    return std::make_unique<TAvifImage>(settings);
}

bool LooksLikeHeif(std::span<const uint8_t> file) {
    return SniffHeifBrand(file) == HeifBrand::kHeif;
}

bool LooksLikeAvif(std::span<const uint8_t> file) {
    return SniffHeifBrand(file) == HeifBrand::kAvif;
}

DecodedRows DecodeHeifRows(std::span<const uint8_t> file, RowSink& sink,
                           const FormatSettings& settings) {
    DecodedRows decoded;
    const HeifBrand brand = SniffHeifBrand(file);
    if (brand != HeifBrand::kHeif && brand != HeifBrand::kAvif) return decoded;
    // The check's own bounds and choice of decoder: no more items than it reads, and every AV1
    // picture through the one AV1 decoder, whatever its brand.
    const std::optional<HeifItemTable> table = ReadHeifItems(file);
    if (table && table->items.size() > kMaxItems) return decoded;
    const bool av1 = table ? CodedInAv1(*table) : brand == HeifBrand::kAvif;
    Context context(Heif().heif_context_alloc());
    if (!context) return decoded;
    Heif().heif_context_set_max_decoding_threads(context.get(), 0);
    if (Heif()
            .heif_context_read_from_memory_without_copy(context.get(), file.data(), file.size(),
                                                        nullptr)
            .code != heif_error_Ok) {
        return decoded;
    }
    heif_image_handle* rawHandle = nullptr;
    if (Heif().heif_context_get_primary_image_handle(context.get(), &rawHandle).code !=
        heif_error_Ok) {
        return decoded;
    }
    const Handle primary(rawHandle);
    const int width = Heif().heif_image_handle_get_ispe_width(primary.get());
    const int height = Heif().heif_image_handle_get_ispe_height(primary.get());
    if (width <= 0 || height <= 0 ||
        !RowDecodeFits(settings, static_cast<uint64_t>(width), static_cast<uint64_t>(height), 4)) {
        return decoded;
    }
    // libheif holds the whole picture, and its RGB form besides.
    const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const uint64_t need = HeifDecodeBytes(pixels, av1 ? HeifDecoder::kAom : HeifDecoder::kLibde265,
                                          BitsPerSample(primary.get()), HeifChroma::kFull) +
                          3 * pixels;
    const uint64_t limit = settings.budget ? settings.budget->Capacity() : kDefaultDecodeBudget;
    if (need > limit) return decoded;
    DecodeBudget::Reservation held;
    if (settings.budget) held = settings.budget->Reserve(need);
    Options options(Heif().heif_decoding_options_alloc());
    if (!options) return decoded;
    options->ignore_transformations = 1;  // rows as the file stores them
    if (av1) options->decoder_id = kAv1Decoder;
    heif_image* rawImage = nullptr;
    const heif_error error = Heif().heif_decode_image(primary.get(), &rawImage, heif_colorspace_RGB,
                                                      heif_chroma_interleaved_RGB, options.get());
    const Image image(rawImage);
    // What the decoder gives: nothing when it fails.
    if (error.code != heif_error_Ok || !image) return decoded;
    int stride = 0;
    const uint8_t* plane =
        Heif().heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int imageWidth = Heif().heif_image_get_width(image.get(), heif_channel_interleaved);
    const int imageHeight = Heif().heif_image_get_height(image.get(), heif_channel_interleaved);
    if (plane == nullptr || imageWidth <= 0 || imageHeight <= 0 || stride < 3 * imageWidth) {
        return decoded;
    }
    if (!sink.Begin(static_cast<uint32_t>(imageWidth), static_cast<uint32_t>(imageHeight))) {
        return decoded;
    }
    decoded.began = true;
    for (int y = 0; y < imageHeight; ++y) {
        sink.Pixels(static_cast<uint32_t>(y), 0, 1, 3,
                    {plane + static_cast<size_t>(y) * static_cast<size_t>(stride),
                     3 * static_cast<size_t>(imageWidth)});
    }
    return decoded;
}

void THeifImage::LoadFromBytes(std::span<const uint8_t> file) {
    const std::string format = Format();
    const auto fail = [&](const std::string& what) {
        ThrowInvalidPicture(Format(), format + ": " + what);
    };
    if (SniffHeifBrand(file) != brand_)
        fail("the file does not begin with a " + format + " ftyp box");

    // Our own reading of the item table first: it names the image whose data the file lacks,
    // where libheif would only say that some extent does.
    const std::optional<HeifItemTable> table = ReadHeifItems(file);
    if (table) {
        const size_t grid = LargestGrid(*table);
        AdmitCount(Format(), Limit::kItems, table->items.size(), kMaxItems,
                   grid > 1 ? "(a grid of " + std::to_string(grid) + " tiles)" : std::string());
        for (const auto& [id, item] : table->items) {
            if (!ItemInsideFile(item, file.size(), table->idatSize)) {
                fail(DescribeHeifItem(*table, id) + " lies past the end of the file");
            }
        }
    }

    Context context(Heif().heif_context_alloc());
    if (!context) throw EOutOfMemory(msg::kOutOfMemory);
    // Tiles are decoded one after another in the calling thread: one thread per worker.
    Heif().heif_context_set_max_decoding_threads(context.get(), 0);
    const heif_error parsed = Heif().heif_context_read_from_memory_without_copy(
        context.get(), file.data(), file.size(), nullptr);
    if (parsed.code != heif_error_Ok) {
        if (const auto found = table ? FoundBox(parsed.subcode, *table) : std::nullopt) {
            fail("libheif cannot read " + *found + " (it says: " + Words(parsed) + ")");
        }
        fail(Words(parsed));
    }

    const int count = Heif().heif_context_get_number_of_top_level_images(context.get());
    if (count <= 0) fail("no image");
    std::vector<heif_item_id> ids(static_cast<size_t>(count));
    Heif().heif_context_get_list_of_top_level_image_IDs(context.get(), ids.data(), count);
    Handle primary;
    for (const heif_item_id id : ids) {
        heif_image_handle* raw = nullptr;
        const heif_error got = Heif().heif_context_get_image_handle(context.get(), id, &raw);
        Handle handle(raw);
        if (got.code != heif_error_Ok) fail(Words(got));
        const int width = Heif().heif_image_handle_get_ispe_width(handle.get());
        const int height = Heif().heif_image_handle_get_ispe_height(handle.get());
        if (width <= 0 || height <= 0) fail("image " + std::to_string(id) + " has no size");
        AdmitPicture(Format(), static_cast<uint64_t>(width), static_cast<uint64_t>(height));
        if (table) {
            const auto it = table->items.find(id);
            if (it == table->items.end() || (!IsDerivedImage(it->second.type) &&
                                             (!it->second.located || it->second.extents.empty()))) {
                fail(DescribeHeifItem(*table, id) + " has no data");
            }
            const std::vector<uint32_t>& parts = it->second.parts;
            for (size_t k = 0; k < parts.size(); ++k) {
                const auto part = table->items.find(parts[k]);
                if (part == table->items.end() || !part->second.located ||
                    part->second.extents.empty()) {
                    fail(DescribeHeifItem(*table, parts[k]) + " is missing");
                }
            }
        }
        if (Heif().heif_image_handle_is_primary_image(handle.get())) {
            SetSize(Format(), static_cast<uint64_t>(width), static_cast<uint64_t>(height));
            primary = std::move(handle);
        }
    }
    if (!primary) fail("no primary image");
    if (!Settings().strict) return;

    // The decode, within the scan's memory budget: libheif holds the whole picture.
    const uint64_t pixels = static_cast<uint64_t>(Width()) * static_cast<uint64_t>(Height());
    const bool av1 = table ? CodedInAv1(*table) : brand_ == HeifBrand::kAvif;
    const HeifChroma chroma = table ? ChromaOf(*table, table->primary) : HeifChroma::kFull;
    const DecodeBudget::Reservation held =
        ReserveDecode(Format(), "decoding",
                      HeifDecodeBytes(pixels, av1 ? HeifDecoder::kAom : HeifDecoder::kLibde265,
                                      BitsPerSample(primary.get()), chroma));
    const platform::LargeDecodeMemoryGiveBack giveBack(held.Bytes());
    Options options(Heif().heif_decoding_options_alloc());
    if (!options) throw EOutOfMemory(msg::kOutOfMemory);
    options->ignore_transformations = 1;  // a rotation or crop checks nothing more
    options->strict_decoding = 1;         // a decoder's warning fails too
    if (av1) options->decoder_id = kAv1Decoder;
    heif_image* raw = nullptr;
    const heif_error decoded = Heif().heif_decode_image(
        primary.get(), &raw, heif_colorspace_undefined, heif_chroma_undefined, options.get());
    Image image(raw);
    if (decoded.code != heif_error_Ok) fail("the primary image does not decode: " + Words(decoded));
}

}  // namespace velbrin
