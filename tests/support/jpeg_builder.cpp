/*
 * Encodes synthetic pictures through libjpeg into byte vectors, and takes finished streams apart
 * for tests that edit or truncate them. SolidJpeg and NoisyJpeg fill in a recipe and hand it to
 * EncodeJpeg, while MakeScanScript produces the scan list a progressive recipe can carry.
 * SplitJpeg and JoinJpeg are inverses: a stream that splits without throwing joins back to the
 * same bytes if nothing is changed between. The remaining helpers handle files and two scoped
 * resources, a temporary directory and the process's current directory, both released in
 * destructors that swallow filesystem errors.
 */
#include "support/jpeg_builder.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern "C" {
#include <jpeglib.h>
}

namespace velbrin::testing {

std::vector<uint8_t> EncodeJpeg(const JpegRecipe& recipe) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    cinfo.err = jpeg_std_error(&jerr);  // a fixture that cannot be built ends the test run
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&cinfo, &out, &outSize);
    cinfo.image_width = static_cast<JDIMENSION>(recipe.width);
    cinfo.image_height = static_cast<JDIMENSION>(recipe.height);
    int comps = 3;
    switch (recipe.color) {
        case JpegRecipe::Color::Grayscale:
            comps = 1;
            cinfo.in_color_space = JCS_GRAYSCALE;
            break;
        case JpegRecipe::Color::Cmyk:
        case JpegRecipe::Color::Ycck:
            comps = 4;
            cinfo.in_color_space = JCS_CMYK;
            break;
        default:
            cinfo.in_color_space = JCS_RGB;
            break;
    }
    cinfo.input_components = comps;
    // Needs in_color_space set first, and resets the other parameters, so every choice from the
    // recipe comes after it. RGB input is stored as YCbCr by default and CMYK as CMYK, so only Rgb
    // and Ycck need an explicit colour space below.
    jpeg_set_defaults(&cinfo);
    if (recipe.color == JpegRecipe::Color::Rgb) jpeg_set_colorspace(&cinfo, JCS_RGB);
    if (recipe.color == JpegRecipe::Color::Ycck) jpeg_set_colorspace(&cinfo, JCS_YCCK);
    // Must follow jpeg_set_colorspace, which sets this flag again for the colour space it is
    // given.
    if (!recipe.adobeMarker) cinfo.write_Adobe_marker = FALSE;
    jpeg_set_quality(&cinfo, recipe.quality, TRUE);
    // The first component takes the recipe's factors and the others 1x1: with 2x2, one chroma
    // sample covers four luminance samples. The branches below then adjust the colour spaces that
    // differ.
    cinfo.comp_info[0].h_samp_factor = recipe.hSamp;
    cinfo.comp_info[0].v_samp_factor = recipe.vSamp;
    for (int c = 1; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    if (recipe.color == JpegRecipe::Color::Ycck) {
        // Y and K share the luminance sampling, as libjpeg's own YCCK default has it.
        cinfo.comp_info[3].h_samp_factor = recipe.hSamp;
        cinfo.comp_info[3].v_samp_factor = recipe.vSamp;
    } else if (recipe.color != JpegRecipe::Color::YCbCr) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    }
    cinfo.arith_code = recipe.arithmetic ? TRUE : FALSE;
    cinfo.optimize_coding = recipe.optimize ? TRUE : FALSE;
    cinfo.restart_in_rows = recipe.restartRows;
    if (recipe.progressive) jpeg_simple_progression(&cinfo);
    // cinfo keeps only a pointer to the scan list, so this vector and the array below are declared
    // at function scope to outlive jpeg_finish_compress.
    std::vector<jpeg_scan_info> script;
    if (recipe.progressive && !recipe.scans.empty()) {
        for (const JpegRecipe::Scan& scan : recipe.scans) {
            jpeg_scan_info info{};
            info.comps_in_scan = static_cast<int>(scan.components.size());
            for (size_t i = 0; i < scan.components.size(); ++i) {
                info.component_index[i] = scan.components[i];
            }
            info.Ss = scan.ss;
            info.Se = scan.se;
            info.Ah = scan.ah;
            info.Al = scan.al;
            script.push_back(info);
        }
        // Replaces the list jpeg_simple_progression has just installed; an empty recipe.scans
        // leaves that one in place.
        cinfo.scan_info = script.data();
        cinfo.num_scans = static_cast<int>(script.size());
    }
    jpeg_scan_info scans[MAX_COMPONENTS]{};
    if (recipe.separateScans && !recipe.progressive) {
        for (int c = 0; c < cinfo.num_components; ++c) {
            scans[c].comps_in_scan = 1;
            scans[c].component_index[0] = c;
            scans[c].Ss = 0;
            // A sequential scan carries the whole block, coefficients 0 to 63, with no successive
            // approximation.
            scans[c].Se = DCTSIZE2 - 1;
        }
        cinfo.scan_info = scans;
        cinfo.num_scans = cinfo.num_components;
    }
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(static_cast<size_t>(recipe.width) * comps);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop.
    while (cinfo.next_scanline < cinfo.image_height) {
        const int y = static_cast<int>(cinfo.next_scanline);
        for (int x = 0; x < recipe.width; ++x) {
            const Rgb p = recipe.pixel(x, y);
            JSAMPLE* px = &row[static_cast<size_t>(x) * comps];
            if (comps == 1) {
                px[0] = p.r;
            } else {
                px[0] = p.r;
                px[1] = p.g;
                px[2] = p.b;
                if (comps == 4) px[3] = recipe.k;
            }
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // The buffer is malloc'ed by jpeg_mem_dest, and its pointer and size are final only after
    // jpeg_finish_compress. jpeg_destroy_compress does not release it, so it is copied here and
    // freed separately.
    std::vector<uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&cinfo);
    std::free(out);
    return bytes;
}

// Each row gives the first and last coefficient, then the previous and current bit shift; a
// previous shift of 0 marks a first pass. Only DC scans may list several components, so AC bands
// go through eachComponent. kDefault returns an empty list, which EncodeJpeg takes as libjpeg's
// default progression.
std::vector<JpegRecipe::Scan> MakeScanScript(ScanScript script, int components) {
    using Scan = JpegRecipe::Scan;
    std::vector<int> all;
    for (int c = 0; c < components; ++c) all.push_back(c);
    std::vector<Scan> scans;
    auto eachComponent = [&](int ss, int se, int ah, int al) {
        for (int c = 0; c < components; ++c) scans.push_back(Scan{{c}, ss, se, ah, al});
    };
    switch (script) {
        case ScanScript::kDefault:
            break;
        case ScanScript::kSpectralOnly:
            scans.push_back(Scan{all, 0, 0, 0, 0});
            eachComponent(1, 5, 0, 0);
            eachComponent(6, 63, 0, 0);
            break;
        case ScanScript::kPerComponent:
            eachComponent(0, 0, 0, 1);
            eachComponent(1, 63, 0, 1);
            eachComponent(0, 0, 1, 0);
            eachComponent(1, 63, 1, 0);
            break;
        // AC values start shifted by 3 and gain one bit per pass: a coefficient of 13 is first
        // known as 8, then 12, 12 and 13. DC starts at a shift of 2. Three components give 18
        // scans.
        case ScanScript::kDeepApproximation:
            scans.push_back(Scan{all, 0, 0, 0, 2});
            eachComponent(1, 2, 0, 3);
            eachComponent(3, 63, 0, 3);
            scans.push_back(Scan{all, 0, 0, 2, 1});
            eachComponent(1, 63, 3, 2);
            scans.push_back(Scan{all, 0, 0, 1, 0});
            eachComponent(1, 63, 2, 1);
            eachComponent(1, 63, 1, 0);
            break;
        // The shift of 1 is never refined to 0, so a coefficient of 5 is stored as 2 and reads
        // back as 4.
        case ScanScript::kIncomplete:
            scans.push_back(Scan{all, 0, 0, 0, 1});
            eachComponent(1, 63, 0, 1);
            break;
    }
    return scans;
}

// Overrides only the size and pixel source of base; its colour space, sampling, scans and k still
// apply.
std::vector<uint8_t> SolidJpeg(int width, int height, Rgb color, JpegRecipe base) {
    base.width = width;
    base.height = height;
    base.pixel = [color](int, int) { return color; };
    return EncodeJpeg(base);
}

// A plain byte search that does not follow segment lengths, so a matching pair inside a payload
// counts too. To find the next match, pass the last result plus one.
size_t FindMarker(const std::vector<uint8_t>& jpeg, uint8_t code, size_t from) {
    for (size_t i = from; i + 1 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code) return i;
    }
    return std::string::npos;
}

uint32_t MixBits(uint32_t a, uint32_t b, uint32_t c) {
    uint32_t h =
        a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
    // Multiplication carries only towards higher bits, so the shifts fold the high bits back into
    // the low ones.
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h;
}

// Depends on the coordinates alone, so repeated calls give the same picture. Red stays in 20 to
// 109, green in 60 to 149 and blue in 90 to 179; pixel (0, 0) is (20, 60, 90).
std::function<Rgb(int x, int y)> NoisePixels() {
    return [](int x, int y) {
        uint32_t v = static_cast<uint32_t>(x) * 73856093u ^ static_cast<uint32_t>(y) * 19349663u;
        v ^= v >> 13;
        v *= 0x5bd1e995u;
        return Rgb{static_cast<uint8_t>(20 + v % 90), static_cast<uint8_t>(60 + (v >> 8) % 90),
                   static_cast<uint8_t>(90 + (v >> 16) % 90)};
    };
}

std::vector<uint8_t> NoisyJpeg(int width, int height, bool progressive) {
    JpegRecipe recipe;
    recipe.width = width;
    recipe.height = height;
    recipe.progressive = progressive;
    recipe.pixel = NoisePixels();
    return EncodeJpeg(recipe);
}

std::vector<uint8_t> CutInFirstScan(std::vector<uint8_t> jpeg) {
    const size_t sos = FindMarker(jpeg, 0xDA);
    if (sos == std::string::npos) throw std::runtime_error("no scan to cut");
    // Half is measured from the SOS marker to the end of the stream: with SOS at 600 in 1000
    // bytes, 800 remain.
    jpeg.resize(sos + (jpeg.size() - sos) / 2);
    return jpeg;
}

// The pointer refers into head, so inserting or erasing segments can invalidate it.
JpegSegment* JpegParts::Find(uint8_t marker) {
    const size_t at = IndexOf(marker);
    return at == std::string::npos ? nullptr : &head[at];
}

size_t JpegParts::IndexOf(uint8_t marker) const {
    for (size_t i = 0; i < head.size(); ++i) {
        // A segment with raw bytes is skipped because JoinJpeg ignores its marker.
        if (head[i].raw.empty() && head[i].marker == marker) return i;
    }
    return std::string::npos;
}

// On success the last entry of head is the SOS header, and tail holds everything after it,
// including later scans and the end marker. Throws when no SOS is reached.
JpegParts SplitJpeg(const std::vector<uint8_t>& jpeg) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8)
        throw std::runtime_error("not a JPEG fixture");
    JpegParts parts;
    size_t at = 2;
    while (at + 4 <= jpeg.size()) {
        if (jpeg[at] != 0xFF) throw std::runtime_error("fixture has stray bytes");
        JpegSegment seg;
        seg.marker = jpeg[at + 1];
        // The big-endian length counts its own two bytes: 00 10 means 16, so the payload is 14
        // bytes and the next segment starts 18 bytes on.
        const size_t length = (static_cast<size_t>(jpeg[at + 2]) << 8) | jpeg[at + 3];
        if (length < 2 || at + 2 + length > jpeg.size())
            throw std::runtime_error("bad fixture segment");
        seg.payload.assign(jpeg.begin() + static_cast<long>(at + 4),
                           jpeg.begin() + static_cast<long>(at + 2 + length));
        at += 2 + length;
        parts.head.push_back(std::move(seg));
        if (parts.head.back().marker == 0xDA) {
            parts.tail.assign(jpeg.begin() + static_cast<long>(at), jpeg.end());
            return parts;
        }
    }
    throw std::runtime_error("fixture has no scan");
}

std::vector<uint8_t> JoinJpeg(const JpegParts& parts) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    for (const auto& seg : parts.head) {
        if (!seg.raw.empty()) {
            out.insert(out.end(), seg.raw.begin(), seg.raw.end());
            continue;
        }
        // Recomputed from the payload, so edits that resize it need no length fix. Two bytes hold
        // at most 65535, which limits a payload to 65533 bytes.
        const size_t length = seg.payload.size() + 2;
        out.insert(out.end(), {0xFF, seg.marker, static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(length)});
        out.insert(out.end(), seg.payload.begin(), seg.payload.end());
    }
    out.insert(out.end(), parts.tail.begin(), parts.tail.end());
    return out;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state, so this one check covers it as well as
    // the write.
    if (!out) throw std::runtime_error("cannot write fixture " + path);
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velbrin-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Make everything removable again, whatever permissions a test left.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Changing permissions follows symlinks, so links are left out to keep targets outside the
        // tree untouched. Access is added before the iterator steps into the directory.
        if (it->is_directory(ec) && !it->is_symlink(ec)) {
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
        }
    }
    std::filesystem::remove_all(path_, ec);
}

// The old directory is saved before the change. If dir cannot be entered this throws and the
// current directory stays as it was. The setting is process-wide, so other threads see it too.
ScopedCurrentDir::ScopedCurrentDir(const std::string& dir)
    : saved_(std::filesystem::current_path().string()) {
    std::filesystem::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
}

}  // namespace velbrin::testing
