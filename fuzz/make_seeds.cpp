// Writes the seed corpus of every fuzz target: small, valid and nearly valid inputs made here,
// so that the repository holds no binary files.
//
//   velbrin_fuzz_seeds OUT_DIR
//
// creates OUT_DIR/<target>/<seed> for each target. The picture load target's inputs begin with
// the byte that picks the file's extension (see picture_load_fuzzer.cpp).

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/fixture_bytes.h"
#include "support/jpeg_builder.h"
#include "support/modern_builders.h"
#include "support/picture_builders.h"
#include "support/png_gif_builders.h"
#include "support/raw_jp2_builders.h"
#include "support/webp_tiff_builders.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using velbrin::testing::JpegRecipe;
using velbrin::testing::Rgb;

namespace {

using velbrin::testing::BmpBuilder;
using velbrin::testing::EmfBuilder;
using velbrin::testing::WmfBuilder;

// Taking the bytes by value leaves the caller's copy whole. The size test keeps a short input as
// it is, since resize would otherwise pad it with zeros up to the asked length.
Bytes Cut(Bytes b, size_t keep) {
    if (keep < b.size()) b.resize(keep);
    return b;
}

Bytes Jpeg(JpegRecipe recipe) { return velbrin::testing::EncodeJpeg(recipe); }

// A smooth picture whose three channels change at different rates, so neither the brightness nor
// the colour planes are flat.
JpegRecipe Gradient(int w, int h) {
    JpegRecipe s;
    s.width = w;
    s.height = h;
    // The casts keep the low 8 bits, so the larger pictures wrap: at x = 30 red is 270, stored as
    // 14, which puts a sharp edge into the gradient.
    s.pixel = [](int x, int y) {
        return Rgb{static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 5),
                   static_cast<uint8_t>(x * y)};
    };
    return s;
}

// The JPEG seeds both JPEG targets start from.
std::vector<std::pair<std::string, Bytes>> JpegSeeds() {
    // The order of this list matters to PictureLoadSeeds, which picks each seed's extension and
    // name prefix from its position. A seed inserted in the middle renames those after it there;
    // one added at the end does not.
    std::vector<std::pair<std::string, Bytes>> seeds;
    const auto add = [&](const std::string& name, Bytes b) {
        seeds.emplace_back(name, std::move(b));
    };
    // One recipe is edited from seed to seed, so a setting stays in force until a later line puts
    // it back.
    JpegRecipe s = Gradient(24, 16);
    add("baseline-420", Jpeg(s));
    s.hSamp = 1;
    s.vSamp = 1;
    add("baseline-444", Jpeg(s));
    s.hSamp = 2;
    add("baseline-422", Jpeg(s));
    // Starting from a fresh recipe also drops the sampling factors set above.
    s = Gradient(16, 24);
    s.progressive = true;
    add("progressive", Jpeg(s));
    s.progressive = false;
    s.arithmetic = true;
    add("arithmetic", Jpeg(s));
    s.arithmetic = false;
    s.restartRows = 1;
    add("restart", Jpeg(s));
    s.restartRows = 0;
    s.color = JpegRecipe::Color::Grayscale;
    add("grayscale", Jpeg(s));
    s.color = JpegRecipe::Color::Cmyk;
    add("cmyk", Jpeg(s));
    s.color = JpegRecipe::Color::Rgb;
    add("rgb", Jpeg(s));
    add("tall-narrow", velbrin::testing::SolidJpeg(2, 100, {0, 0, 255}));
    // A picture one pixel high is an edge case of its own: the jpeg_complete target checks that it
    // is not judged complete.
    add("one-row", velbrin::testing::SolidJpeg(16, 1, {10, 20, 30}));
    const Bytes whole = Jpeg(Gradient(32, 32));
    add("cut-half", Cut(whole, whole.size() / 2));
    JpegRecipe p = Gradient(32, 32);
    p.progressive = true;
    const Bytes prog = Jpeg(p);
    // The product comes first because 2 / 3 alone is 0 in integers; 1,000 bytes are cut to 666.
    // The cut takes the end of the file, where a progressive picture keeps its later scans.
    add("progressive-cut", Cut(prog, prog.size() * 2 / 3));
    // Progressive files the lean pass takes: other scan scripts, restarts, other layouts.
    using velbrin::testing::ScanScript;
    // This goes on from the progressive 32 x 32 recipe above, this time without a cut.
    p.restartRows = 1;
    add("progressive-restart", Jpeg(p));
    p.restartRows = 0;
    // The number passed with the script goes with the picture's colour components: 3 here, 1 for
    // grayscale and 4 for CMYK below. Change the colour and the script together, as a scan may
    // only name components the picture has.
    p.scans = velbrin::testing::MakeScanScript(ScanScript::kDeepApproximation, 3);
    add("progressive-deep", Jpeg(p));
    p.scans = velbrin::testing::MakeScanScript(ScanScript::kPerComponent, 3);
    p.hSamp = 1;
    add("progressive-per-component-422", Jpeg(p));
    p.scans = velbrin::testing::MakeScanScript(ScanScript::kSpectralOnly, 1);
    p.color = JpegRecipe::Color::Grayscale;
    add("progressive-grayscale", Jpeg(p));
    p.scans = velbrin::testing::MakeScanScript(ScanScript::kDefault, 4);
    p.color = JpegRecipe::Color::Cmyk;
    add("progressive-cmyk", Jpeg(p));
    return seeds;
}

// Writes the seeds below one root, a directory per target, and counts the writes. A name must be
// unique within its target: a second seed of the same name replaces the first, yet is counted
// again.
class SeedWriter {
public:
    explicit SeedWriter(fs::path root) : root_(std::move(root)) {}

    // An existing directory is no error and an existing file is overwritten, so the program can be
    // run again over its own output. Seeds whose names are no longer produced stay on disk.
    void Add(const std::string& target, const std::string& name, const Bytes& bytes) {
        const fs::path dir = root_ / target;
        fs::create_directories(dir);
        std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // This catches a failed open as well, because a stream that did not open stays in its
        // failed state through the write. The exception ends the run through main's handler.
        if (!out) throw std::runtime_error("cannot write seed " + (dir / name).string());
        ++count_;
    }
    // The copy goes by the string's length and not to the first 0 byte, which the file_mask seeds
    // need, as they have 0 bytes inside.
    void AddText(const std::string& target, const std::string& name, const std::string& text) {
        Add(target, name, Bytes(text.begin(), text.end()));
    }
    int Count() const { return count_; }

private:
    fs::path root_;
    int count_ = 0;
};

// The first byte of a picture load input picks the name: see kNames in picture_load_fuzzer.cpp.
enum Ext : uint8_t {
    // These numbers are written into the seed files, so they have to change together with the
    // table the target looks them up in.
    kBmp = 0,
    kIco = 1,
    kWmf = 2,
    kEmf = 3,
    kJpg = 4,
    kJpeg = 5,
    kJpgMixed = 6,
    kGif = 7
};

// The braces make a vector of one byte holding the value; parentheses would make a vector of that
// many zeros. An empty file therefore gives a one-byte input.
Bytes WithExt(Ext ext, const Bytes& file) {
    Bytes b{ext};
    b.insert(b.end(), file.begin(), file.end());
    return b;
}

// The extension and the content are chosen apart from each other, so some seeds carry a file of
// one kind under the name of another.
void PictureLoadSeeds(SeedWriter& out) {
    const auto add = [&](const std::string& name, Ext ext, const Bytes& file) {
        out.Add("picture_load", name, WithExt(ext, file));
    };
    add("bmp-empty", kBmp, {});
    add("bmp-24", kBmp, BmpBuilder().width(4).height(4).bitsPerPixel(24).build());
    add("bmp-1", kBmp, BmpBuilder().width(9).height(3).build());
    // An odd width at 4 bits a pixel: 5 pixels take 20 bits, so half of the third byte is unused
    // before the row is padded to 4 bytes.
    add("bmp-4", kBmp, BmpBuilder().width(5).height(2).bitsPerPixel(4).build());
    // A negative height is how a BMP says that its rows run from the top down. The palette is also
    // shorter than the 256 entries 8 bits could index.
    add("bmp-8-top-down", kBmp,
        BmpBuilder().width(3).height(-3).bitsPerPixel(8).coloursUsed(16).build());
    add("bmp-16-bitfields", kBmp,
        BmpBuilder().width(3).height(2).bitsPerPixel(16).compression(3).build());
    // The header's size is what tells the BMP variants apart: 108 bytes here, 124 in the next seed
    // and 12 in the one after.
    add("bmp-32-v4", kBmp,
        BmpBuilder().width(2).height(2).bitsPerPixel(32).compression(3).headerSize(108).build());
    add("bmp-32-v5", kBmp,
        BmpBuilder().width(2).height(2).bitsPerPixel(32).headerSize(124).build());
    add("bmp-core-8", kBmp, BmpBuilder().width(4).height(2).bitsPerPixel(8).headerSize(12).build());
    // RLE8: a run, an absolute run, end of line, a delta, a run, end of bitmap.
    add("bmp-rle8", kBmp,
        BmpBuilder()
            .width(8)
            .height(3)
            .bitsPerPixel(8)
            .compression(1)
            .pixels({4, 1, 0, 3, 5, 6, 7, 0, 0, 0, 0, 2, 1, 1, 2, 9, 0, 1})
            .build());
    // The first row is a run of 8 pixels alternating 1 and 2, then an end of line. The second is
    // an absolute run of 4 pixels, 3, 4, 5 and 6, then the end of the bitmap, so its other 4
    // pixels are left unset.
    add("bmp-rle4", kBmp,
        BmpBuilder()
            .width(8)
            .height(2)
            .bitsPerPixel(4)
            .compression(2)
            .pixels({8, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 1})
            .build());
    // A row is 16 x 3 = 48 bytes and the 16 rows need 768, so a file kept to 200 bytes must end
    // within the pixels.
    add("bmp-cut-pixels", kBmp,
        Cut(BmpBuilder().width(16).height(16).bitsPerPixel(24).build(), 200));
    // The header declares 60000 x 60000 x 4 = 14.4 billion bytes, more than 32 bits can count,
    // while the file holds 4 bytes of pixels.
    add("bmp-huge-declared", kBmp,
        BmpBuilder().width(60000).height(60000).bitsPerPixel(32).pixels({1, 2, 3, 4}).build());
    // Run lengths let a tiny file declare 3.6 billion pixels without being cut: one run of 255, an
    // end of line and the end of the bitmap. It is also top-down, which the BMP format does not
    // allow with run-length compression.
    add("bmp-rle8-huge-declared", kBmp,
        BmpBuilder()
            .width(60000)
            .height(-60000)
            .bitsPerPixel(8)
            .compression(1)
            .pixels({255, 7, 0, 0, 0, 1})
            .build());
    add("ico", kIco, velbrin::testing::IconBytes());
    // The six bytes are three little-endian words: 0, type 1 for an icon, and a count of 0 images.
    add("ico-header-only", kIco, Bytes{0, 0, 1, 0, 0, 0});
    add("wmf-placeable", kWmf,
        WmfBuilder().bounds(0, 0, 100, 50).unitsPerInch(96).record(0x0103, {8}).build());
    // Units per inch divides the bounds to give the picture's physical size, so 0 tries that
    // division. The file also goes in under the .emf name.
    add("wmf-placeable-inch0", kEmf,
        WmfBuilder()
            .bounds(-20, 0, 300, 300)
            .unitsPerInch(0)
            .record(0x041B, {50, 100, 0, 0})
            .build());
    add("emf", kEmf, EmfBuilder().record(17, {1, 0, 0, 0}).build());
    add("emf-as-wmf", kWmf, EmfBuilder().build());
    // The declared size is 16 bytes short of 4 GiB, so adding even a small offset to it in 32 bits
    // would wrap.
    add("emf-declared-huge", kEmf, EmfBuilder().declaredSize(0xFFFFFFF0).build());
    // A 13-byte header for a 1 x 1 screen without a colour table, followed at once by the trailer,
    // so there is no frame.
    add("gif", kGif, Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ';'});
    const std::pair<Ext, const char*> jpegNames[] = {
        {kJpg, "jpg"}, {kJpeg, "jpeg"}, {kJpgMixed, "jpg-mixed"}};
    add("jpg-empty", kJpg, {});
    // The index deals the JPEG seeds out over the three names in turn: the first becomes
    // jpg-baseline-420, the second jpeg-baseline-444, the third jpg-mixed-baseline-422, and the
    // fourth is a jpg again.
    int i = 0;
    for (const auto& [name, bytes] : JpegSeeds()) {
        const auto& [ext, prefix] = jpegNames[i++ % 3];
        add(std::string(prefix) + "-" + name, ext, bytes);
    }
}

// The same files as above without an extension byte, since this target hands its whole input to
// the JPEG reader.
void JpegCompleteSeeds(SeedWriter& out) {
    for (const auto& [name, bytes] : JpegSeeds()) out.Add("jpeg_complete", name, bytes);
}

// PNG files libpng wrote: plain, interlaced, with a palette, at 16 bits; cut and with a fault in
// the image data behind a valid CRC.
void PngSeeds(SeedWriter& out) {
    using velbrin::testing::PngRecipe;
    // The sizes are chosen off the byte and block grid: 17 pixels of 4 bits fill 8 and a half
    // bytes, 9 pixels of 1 bit spill into a second byte, and 13 x 11 is no multiple of the 8 x 8
    // interlace pattern.
    const std::pair<const char*, PngRecipe> recipes[] = {
        {"rgb", {}},
        {"interlaced", {.width = 13, .height = 11, .interlaced = true}},
        {"palette-4bit", {.width = 17, .height = 5, .colourType = 3, .bitDepth = 4}},
        {"gray-1bit-interlaced",
         {.width = 9, .height = 20, .colourType = 0, .bitDepth = 1, .interlaced = true}},
        {"rgba-16bit", {.width = 4, .height = 3, .colourType = 6, .bitDepth = 16}},
    };
    for (const auto& [name, recipe] : recipes) {
        const Bytes png = velbrin::testing::EncodePng(recipe);
        out.Add("png_reader", name, png);
        out.Add("png_reader", std::string(name) + "-cut", Cut(png, png.size() * 2 / 3));
    }
    // Changing bytes in the finished file would break the chunk's CRC first. So the rows are
    // inflated, compressed again and joined into a new PNG, which leaves the fault in the zlib
    // stream alone.
    auto chunks = velbrin::testing::SplitPng(velbrin::testing::EncodePng({}));
    const Bytes rows = velbrin::testing::Inflate(velbrin::testing::IdatStream(chunks));
    out.Add("png_reader", "no-final-block",
            velbrin::testing::JoinPng(velbrin::testing::WithImageData(
                chunks, velbrin::testing::Deflate(rows, false), 100)));
}

// zlib streams zlib wrote at every kind of block (stored, fixed and dynamic codes, Huffman codes
// alone, runs), longer than the fast inflater's window, each whole and split into parts of
// 1, 7 and 100 bytes, and with empty parts between (the first byte, see inflate_fuzzer.cpp).
void InflateSeeds(SeedWriter& out) {
    // Each 1,013 bytes hold 700 of a ramp and 313 of a short 0, 1, 2 pattern, which gives near
    // matches at a distance of 3. At i = 100 the byte is 700 % 251 = 198, at i = 800 it is 2. The
    // i / 4096 term shifts the ramp slowly, so distant stretches are not plain repeats.
    Bytes rows;
    for (int i = 0; i < 300000; ++i) {
        rows.push_back(static_cast<uint8_t>(i % 1013 < 700 ? (i * 7 + i / 4096) % 251 : i % 3));
    }
    // Each pair is the compression level and the strategy handed to deflateInit2.
    const std::pair<const char*, std::pair<int, int>> kinds[] = {
        {"stored", {0, Z_DEFAULT_STRATEGY}},  {"fast", {1, Z_DEFAULT_STRATEGY}},
        {"default", {6, Z_DEFAULT_STRATEGY}}, {"fixed", {6, Z_FIXED}},
        {"huffman", {6, Z_HUFFMAN_ONLY}},     {"rle", {9, Z_RLE}},
    };
    for (const auto& [name, kind] : kinds) {
        // Two long enough to slide the window along the fuzz target's scratch buffer; the rest
        // short, for many inputs a second.
        const std::string kindName = name;
        // The comparison uses kindName because == on the char pointer itself would compare
        // addresses, not text.
        const size_t size = kindName == "default" || kindName == "fixed" ? rows.size() : 20000;
        z_stream stream{};
        // Positive window bits ask for the zlib wrapper, with its header and Adler-32, which the
        // inflate target compares; 15 is the full 32 KiB window.
        if (deflateInit2(&stream, kind.first, Z_DEFLATED, 15, 8, kind.second) != Z_OK) continue;
        // The bound is taken after the stream is set up, so it fits this level and strategy and a
        // single deflate call with Z_FINISH can end the stream.
        Bytes zlib(deflateBound(&stream, size));
        stream.next_in = rows.data();
        stream.avail_in = static_cast<uInt>(size);
        stream.next_out = zlib.data();
        stream.avail_out = static_cast<uInt>(zlib.size());
        const int code = deflate(&stream, Z_FINISH);
        // avail_out is what deflate left unused at the end: with 12,000 of 20,100 bytes unused,
        // 8,100 stay.
        zlib.erase(zlib.end() - static_cast<ptrdiff_t>(stream.avail_out), zlib.end());
        deflateEnd(&stream);
        // Checked only after deflateEnd, so the stream's memory is released on either way out.
        if (code != Z_STREAM_END) continue;
        // The high bit adds the empty parts: 0x80 is one part and an empty one, 0x87 parts of 7
        // with empty ones between. The odd values also turn on the pairing of literals. The names
        // carry the decimal value, so 0x87 ends in -135.
        for (const uint8_t split : {0x00, 0x01, 0x07, 0x64, 0x80, 0x87}) {
            Bytes input{split};
            input.insert(input.end(), zlib.begin(), zlib.end());
            out.Add("inflate", std::string(name) + "-" + std::to_string(split), input);
        }
    }
}

// GIF files giflib wrote: still, interlaced, animated; cut in a frame and without a trailer.
void GifSeeds(SeedWriter& out) {
    using velbrin::testing::GifRecipe;
    // Interlacing 17 rows gives four passes of unequal length: 3, 2, 4 and 8 rows.
    const std::pair<const char*, GifRecipe> recipes[] = {
        {"still", {}},
        {"interlaced", {.width = 9, .height = 17, .interlaced = true}},
        {"animated", {.width = 6, .height = 5, .frames = 3}},
        {"two-colours", {.width = 3, .height = 2, .colours = 2}},
        {"no-trailer", {.frames = 2, .trailer = false}},
    };
    for (const auto& [name, recipe] : recipes) {
        const Bytes gif = velbrin::testing::EncodeGif(recipe);
        out.Add("gif_reader", name, gif);
        out.Add("gif_reader", std::string(name) + "-cut", Cut(gif, gif.size() * 2 / 3));
    }
}

// A mask, a 0 byte, a name, and maybe a 0 byte and a second name.
void FileMaskSeeds(SeedWriter& out) {
    using namespace std::string_literals;
    // The s suffix keeps the text behind the first 0 byte, which a plain literal would lose when
    // made into a string. A name that starts with a digit from 0 to 7 cannot directly follow \0,
    // as the compiler would read both as one octal escape.
    const std::string seeds[] = {
        "*.bmp;*.gif;*.jpeg;*.jpg\0Photo.JPG"s,
        "*.jpg;a*\0a.jpg\0A.JPG"s,
        ";*.bmp;\0x.bmp"s,
        "*.bmp; *.jpg\0 b.jpg"s,
        "?\0\xC3\xA9"s,
        "??.jpg\0\xE2\x82\xAC\xFF.jpg"s,
        "a*b*c*d*e*f\0aXbXcXdXeXgaXbXcXdXeXg"s,
        "\0\0"s,
        "[ab]*.j?g\0[ab]x.jpg\0[AB]X.JPG"s,
        "*\xC3\xA9*\0caf\xC3\xA9\0CAF\xC3\x89"s,
        "sub/*.jpg\0sub/a.jpg"s,
    };
    // The names are the positions in the list, so a seed inserted in the middle renames all that
    // follow.
    int i = 0;
    for (const std::string& seed : seeds)
        out.AddText("file_mask", "mask-" + std::to_string(i++), seed);
}

// Typed paths, as path_split_fuzzer.cpp takes them inside its directory tree.
void PathSplitSeeds(SeedWriter& out) {
    const char* const seeds[] = {
        "sub",
        "sub/",
        "./sub",
        "..",
        "[sub]",
        "[..]",
        "*.png",
        "sub/*.jpg",
        "sub/sub",
        "/work/sub/d.jpg",
        "a.jpg",
        "!a.jpg",
        "B.jpg",
        "/work/B.JPG",
        "/work/Pics",
        "/work/pics/",
        "link/",
        "link/*.j?g",
        "dangling.jpg",
        "nosuch",
        "nosuch/*.jpg",
        "x*y.jpg",
        "back\\slash.jpg",
        "sp ace",
        "/",
        "/other/f.jpg",
        "[br]",
        "./[br]",
        "[br]/e.jpg",
        "x.jpg.d",
        ".hidden.jpg",
        "[/work/sub]",
        "/work//sub///",
        "",
    };
    int i = 0;
    for (const char* seed : seeds) out.AddText("path_split", "path-" + std::to_string(i++), seed);
}

// Reader inputs: a settings byte (0 lenient, 1 strict), then the file.
void ReaderSeeds(SeedWriter& out, const std::string& target, const std::string& name,
                 const Bytes& file) {
    // Both copies differ in their first byte alone, so the lenient and the strict reader start
    // from the same file.
    for (const uint8_t settings : {0, 1}) {
        Bytes b{settings};
        b.insert(b.end(), file.begin(), file.end());
        out.Add(target, name + (settings != 0 ? "-strict" : ""), b);
    }
}

void WebPSeeds(SeedWriter& out) {
    using velbrin::testing::MakeWebP;
    using velbrin::testing::WebPKind;
    const std::pair<const char*, velbrin::testing::WebPRecipe> recipes[] = {
        {"lossy", {16, 12, WebPKind::kLossy, 1}},
        {"lossless", {16, 12, WebPKind::kLossless, 1}},
        {"lossy-alpha", {16, 12, WebPKind::kLossyAlpha, 1}},
        {"lossless-alpha", {16, 12, WebPKind::kLosslessAlpha, 1}},
        {"animated", {8, 8, WebPKind::kLossless, 3}},
        {"animated-lossy-alpha", {8, 8, WebPKind::kLossyAlpha, 2}},
    };
    for (const auto& [name, recipe] : recipes) {
        const Bytes file = MakeWebP(recipe);
        ReaderSeeds(out, "webp_reader", name, file);
        // With the call above, each recipe gives four seeds: whole and cut, each lenient and
        // strict.
        ReaderSeeds(out, "webp_reader", std::string(name) + "-cut", Cut(file, file.size() / 2));
    }
}

void TiffSeeds(SeedWriter& out) {
    using velbrin::testing::MakeTiff;
    using velbrin::testing::TiffRecipe;
    // 12 rows at 4 a strip make 3 strips. A tile size of 0 leaves the picture in strips; 16 puts
    // the whole 16 x 12 picture into one tile, partly empty.
    const auto recipe = [](uint16_t compression, uint32_t tile, int pages, uint16_t samples) {
        TiffRecipe r;
        r.width = 16;
        r.height = 12;
        r.rowsPerStrip = 4;
        r.compression = compression;
        r.tileSize = tile;
        r.pages = pages;
        r.samples = samples;
        return r;
    };
    std::vector<std::pair<const char*, TiffRecipe>> recipes = {
        {"none", recipe(1, 0, 1, 3)},      {"lzw", recipe(5, 0, 1, 3)},
        {"deflate", recipe(8, 0, 1, 1)},   {"packbits", recipe(32773, 0, 1, 3)},
        {"tiled", recipe(5, 16, 1, 3)},    {"pages", recipe(8, 0, 2, 1)},
        {"lzw-pages", recipe(5, 0, 3, 1)}, {"tiled-none", recipe(1, 16, 1, 1)},
    };
    // What the strip walk vouches for: LZW with a predictor, of 16-bit samples (big-endian), in
    // planes.
    recipes.emplace_back("lzw-predictor", recipe(5, 0, 1, 3)).second.predictor = 2;
    // The reference points into the vector and may dangle once another recipe is added, so this
    // recipe has to be finished before the next emplace_back.
    TiffRecipe& wide = recipes.emplace_back("lzw-16bit-mm", recipe(5, 0, 1, 1)).second;
    wide.bitsPerSample = 16;
    wide.bigEndian = true;
    wide.predictor = 2;
    TiffRecipe& planes = recipes.emplace_back("lzw-planes", recipe(5, 0, 1, 3)).second;
    planes.planarSeparate = true;
    // 12 rows do not divide by 5, so each plane has strips of 5, 5 and 2 rows and the last one is
    // short.
    planes.rowsPerStrip = 5;
    for (const auto& [name, r] : recipes) {
        const Bytes file = MakeTiff(r);
        ReaderSeeds(out, "tiff_reader", name, file);
        ReaderSeeds(out, "tiff_reader", std::string(name) + "-cut", Cut(file, file.size() / 2));
    }
}

// HEIC, AVIF and JPEG XL files as their libraries write them, whole and cut. A HEIF input's
// first byte asks for the strict check when odd.
void ModernSeeds(SeedWriter& out) {
    using velbrin::testing::EncodeHeif;
    using velbrin::testing::EncodeJxl;
    using velbrin::testing::HeifCodec;
    // The bytes come in by value, so the same picture can be written again with the other setting.
    const auto strictly = [](uint8_t first, Bytes b) {
        b.insert(b.begin(), first);
        return b;
    };
    const Bytes heic = EncodeHeif(HeifCodec::kHevc, 64, 64);
    const Bytes avif = EncodeHeif(HeifCodec::kAv1, 64, 64);
    out.Add("heif_reader", "heic", strictly(0, heic));
    out.Add("heif_reader", "heic-strict", strictly(1, heic));
    out.Add("heif_reader", "heic-cut", strictly(1, Cut(heic, heic.size() - 16)));
    out.Add("heif_reader", "avif", strictly(0, avif));
    out.Add("heif_reader", "avif-strict", strictly(1, avif));
    out.Add("heif_reader", "avif-cut", strictly(0, Cut(avif, avif.size() / 2)));
    // No settings byte here: the jxl_reader target passes its input to the reader from the first
    // byte on.
    const Bytes jxl = EncodeJxl({40, 24, false, false, 1, 3});
    out.Add("jxl_reader", "codestream", jxl);
    out.Add("jxl_reader", "codestream-cut", Cut(jxl, jxl.size() - 1));
    out.Add("jxl_reader", "container", EncodeJxl({24, 40, true, false, 1, 3}));
    out.Add("jxl_reader", "lossless", EncodeJxl({32, 16, false, true, 1, 3}));
    out.Add("jxl_reader", "animation", EncodeJxl({16, 16, true, false, 2, 3}));
}

// Whole and cut pictures of every kind with a row decoder, as the files themselves.
void PictureRowsSeeds(SeedWriter& out) {
    namespace t = velbrin::testing;
    // Every picture is written twice, whole and kept to its first two thirds, so a row decoder
    // also meets an end of data partway.
    const auto add = [&](const std::string& name, const Bytes& file) {
        out.Add("picture_rows", name, file);
        out.Add("picture_rows", name + "-cut", Cut(file, file.size() * 2 / 3));
    };
    JpegRecipe jpeg;
    jpeg.width = 48;
    jpeg.height = 32;
    add("jpeg", Jpeg(jpeg));
    t::PngRecipe png;
    add("png", t::EncodePng(png));
    png.interlaced = true;
    add("png-interlaced", t::EncodePng(png));
    png.interlaced = false;
    png.colourType = 3;
    png.bitDepth = 4;
    // A 4-bit sample is a palette index and must stay below 16: x = 9, y = 10 gives 19 % 16 = 3.
    png.sample = [](int x, int y, int) { return static_cast<uint16_t>((x + y) % 16); };
    add("png-palette", t::EncodePng(png));
    t::GifRecipe gif;
    add("gif", t::EncodeGif(gif));
    gif.interlaced = true;
    add("gif-interlaced", t::EncodeGif(gif));
    add("bmp-24", BmpBuilder().width(6).height(5).bitsPerPixel(24).build());
    add("bmp-16-bitfields",
        BmpBuilder().width(5).height(-3).bitsPerPixel(16).compression(3).build());
    // The first run fills the row of 4 pixels. The second row gets runs of 2 and 3, one pixel more
    // than it has room for, so a decoder has to stop at the row's edge.
    add("bmp-rle8", BmpBuilder()
                        .width(4)
                        .height(2)
                        .bitsPerPixel(8)
                        .compression(1)
                        .pixels({4, 7, 0, 0, 2, 1, 3, 9, 0, 1})
                        .build());
    add("icon", t::IconBytes());
    add("webp", t::MakeWebP({24, 16, t::WebPKind::kLossy, 1}));
    add("webp-lossless", t::MakeWebP({24, 16, t::WebPKind::kLosslessAlpha, 1}));
    add("webp-animation", t::MakeWebP({16, 16, t::WebPKind::kLossy, 2}));
    t::TiffRecipe tiff;
    tiff.width = 32;
    tiff.height = 24;
    tiff.compression = 5;
    add("tiff-strips", t::MakeTiff(tiff));
    // The LZW setting carries over. 32 x 24 makes 2 x 2 tiles, and the lower two reach 8 rows
    // below the picture.
    tiff.tileSize = 16;
    add("tiff-tiles", t::MakeTiff(tiff));
    add("heic", t::EncodeHeif(t::HeifCodec::kHevc, 64, 64));
    add("avif", t::EncodeHeif(t::HeifCodec::kAv1, 64, 64));
    add("jxl", t::EncodeJxl({40, 24, false, false, 1, 3}));
    add("dng", t::BuildRaw({.width = 32, .height = 16}));
    add("dng-lossy",
        t::BuildRaw({.kind = t::RawRecipe::Kind::kLossyLinear, .width = 32, .height = 32}));
    // 48 x 40 in tiles of 16 gives 3 columns and 3 rows of tiles, the last row only 8 pixels high.
    add("jp2-tiled", t::EncodeJp2({.width = 48, .height = 40, .tileSize = 16}));
    add("j2k-gray", t::EncodeJp2({.width = 24, .height = 16, .components = 1, .boxed = false}));
}

// Camera RAW files as cameras lay them out, and JPEG 2000 files from openjpeg's encoder, whole
// and cut. A RAW input's first byte asks for the strict check when odd.
void RawJp2Seeds(SeedWriter& out) {
    using velbrin::testing::BuildRaw;
    using velbrin::testing::EncodeJp2;
    using velbrin::testing::RawRecipe;
    const auto strictly = [](uint8_t first, Bytes b) {
        b.insert(b.begin(), first);
        return b;
    };
    const Bytes dng = BuildRaw({.width = 32, .height = 16});
    out.Add("raw_reader", "dng", strictly(0, dng));
    // A single missing byte is the smallest cut there is, the hardest for a reader to notice.
    out.Add("raw_reader", "dng-cut", strictly(0, Cut(dng, dng.size() - 1)));
    out.Add(
        "raw_reader", "dng-lossless",
        strictly(0, BuildRaw({.kind = RawRecipe::Kind::kLosslessCfa, .width = 32, .height = 32})));
    out.Add(
        "raw_reader", "dng-lossy",
        strictly(1, BuildRaw({.kind = RawRecipe::Kind::kLossyLinear, .width = 32, .height = 32})));
    out.Add("raw_reader", "tiff-cfa",
            strictly(0, BuildRaw({.width = 16,
                                  .height = 16,
                                  .dng = false,
                                  .make = "NIKON CORPORATION",
                                  .model = "NIKON D850",
                                  .preview = false})));
    const Bytes jp2 = EncodeJp2({.width = 24, .height = 16});
    out.Add("jp2_reader", "jp2", jp2);
    out.Add("jp2_reader", "jp2-cut", Cut(jp2, jp2.size() - 1));
    out.Add("jp2_reader", "j2k-tiled",
            EncodeJp2({.width = 40, .height = 24, .boxed = false, .tileSize = 16}));
    out.Add("jp2_reader", "j2k-lossy-layers",
            EncodeJp2({.width = 24, .height = 24, .boxed = false, .lossy = true, .layers = 3}));
    // These markers are optional in JPEG 2000, so they are asked for by name; the tile size splits
    // the picture into 4 tiles, which gives several tile-parts to mark.
    out.Add("jp2_reader", "jp2-markers",
            EncodeJp2({.width = 32,
                       .height = 32,
                       .components = 1,
                       .tileSize = 16,
                       .sop = true,
                       .eph = true,
                       .plt = true,
                       .tlm = true,
                       .tilePartsByResolution = true}));
}

// Pictures of each format the search for zero-filled data knows, whole and with their last
// third zeroed; the first byte picks the rules' own shortest run (see zero_fill_fuzzer.cpp).
void ZeroFillSeeds(SeedWriter& out) {
    const std::pair<const char*, Bytes> files[] = {
        {"jpeg", velbrin::testing::NoisyJpeg(32, 32, false)},
        {"jpeg-progressive", velbrin::testing::NoisyJpeg(32, 32, true)},
        {"png", velbrin::testing::EncodePng({})},
        {"gif", velbrin::testing::EncodeGif({})},
        {"webp", velbrin::testing::MakeWebP({16, 12})},
        {"tiff-lzw",
         [] {
             // The lambda is called on the spot, because one field has to be changed before the
             // file is made.
             velbrin::testing::TiffRecipe r;
             r.compression = 5;
             return velbrin::testing::MakeTiff(r);
         }()},
        {"jxl", velbrin::testing::EncodeJxl({16, 12})},
    };
    for (const auto& [name, file] : files) {
        // One byte of value 0, in front of the file.
        Bytes whole(1, 0);
        whole.insert(whole.end(), file.begin(), file.end());
        out.Add("zero_fill", name, whole);
        Bytes zeroed = whole;
        // Unlike a cut, this keeps the length: of 300 bytes, those from 200 on become 0.
        std::fill(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() * 2 / 3), zeroed.end(),
                  0);
        // The zeroed copy asks for a different shortest run than the whole one, whose first byte
        // stays 0.
        zeroed[0] = 16;
        out.Add("zero_fill", std::string(name) + "-zeroed", zeroed);
    }
}

}  // namespace

// Exit codes: 0 when the seeds are written, 1 when an error stopped the run, 2 for a wrong number
// of arguments.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT_DIR\n", argv[0]);
        return 2;
    }
    try {
        // The one writer is passed by reference to each function below, so its count covers the
        // whole run. No two of these functions write to the same target, so their order is free.
        SeedWriter out{fs::path(argv[1])};
        PictureLoadSeeds(out);
        JpegCompleteSeeds(out);
        PngSeeds(out);
        InflateSeeds(out);
        GifSeeds(out);
        FileMaskSeeds(out);
        PathSplitSeeds(out);
        WebPSeeds(out);
        TiffSeeds(out);
        ModernSeeds(out);
        PictureRowsSeeds(out);
        RawJp2Seeds(out);
        ZeroFillSeeds(out);
        std::printf("wrote %d seeds under %s\n", out.Count(), argv[1]);
    } catch (const std::exception& e) {
        // Errors from creating directories arrive here too. Seeds written before the failure are
        // left in place.
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
