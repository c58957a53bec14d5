/*
 * Builds raw camera pictures and JPEG 2000 files in memory from recipes. BuildRaw first makes the
 * sensor data, as uncompressed strips, lossless JPEG tiles or tiles from EncodeJpeg, and then fits
 * a little-endian TIFF around it. It builds the directories twice, once to learn their sizes and
 * once with the real offsets, before it writes any bytes of the file. EncodeJp2 fills an openjpeg
 * image with noise and lets the library write through callbacks into a buffer that grows as
 * needed.
 */
#include "support/raw_jp2_builders.h"

#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

#include "support/jpeg_builder.h"

namespace velbrin::testing {

namespace {

using Bytes = std::vector<uint8_t>;

// ---- A little-endian TIFF structure, entry by entry

constexpr uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kSrational = 10;

// One directory entry before it is placed. count is the number of values and not of bytes: nine
// signed rationals have a count of 9 and a value of 72 bytes.
struct Field {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes value;  // little-endian, as it lies in the file
};

// Keeps the low 16 bits, low byte first: 0x0FFF becomes FF 0F.
void Put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// Each value is cut to 16 bits by Put16, so larger ones need Longs.
Field Shorts(uint16_t tag, std::vector<uint32_t> values) {
    Field f{tag, kShort, static_cast<uint32_t>(values.size()), {}};
    for (const uint32_t v : values) Put16(f.value, v);
    return f;
}
Field Longs(uint16_t tag, std::vector<uint32_t> values) {
    Field f{tag, kLong, static_cast<uint32_t>(values.size()), {}};
    for (const uint32_t v : values) Put32(f.value, v);
    return f;
}
Field ByteValues(uint16_t tag, Bytes values) {
    return {tag, kByte, static_cast<uint32_t>(values.size()), std::move(values)};
}
Field Text(uint16_t tag, const std::string& text) {
    Bytes value(text.begin(), text.end());
    // TIFF text ends with a zero byte that is part of the count, so "AB" has a count of 3.
    value.push_back(0);
    return {tag, kAscii, static_cast<uint32_t>(value.size()), value};
}

// An entry count of 2 bytes, 12 bytes an entry and a 4-byte link to the next directory: 13 fields
// take 162 bytes. The result is even, which keeps what follows a directory aligned.
size_t IfdSize(const std::vector<Field>& fields) { return 2 + 12 * fields.size() + 4; }
// The space for values too long for an entry's own 4 bytes, each rounded up to an even size: 9
// bytes take 10, and 4 bytes take none. WriteIfd must advance by the same rule, or values would
// run into the data behind them.
size_t OutOfLine(const std::vector<Field>& fields) {
    size_t n = 0;
    for (const Field& f : fields) {
        if (f.value.size() > 4) n += (f.value.size() + 1) & ~size_t{1};
    }
    return n;
}

// Writes `fields` (sorted by tag) as the directory at `at`, their long values from `*values` on.
void WriteIfd(Bytes& file, size_t at, std::vector<Field> fields, size_t* values) {
    // TIFF requires ascending tags, and callers append their fields in no such order.
    std::sort(fields.begin(), fields.end(),
              [](const Field& a, const Field& b) { return a.tag < b.tag; });
    Bytes ifd;
    Put16(ifd, static_cast<uint32_t>(fields.size()));
    for (const Field& f : fields) {
        Put16(ifd, f.tag);
        Put16(ifd, f.type);
        Put32(ifd, f.count);
        if (f.value.size() <= 4) {
            // Short values sit in the entry itself, left-aligned and filled with zeros, where
            // longer ones have their offset.
            Bytes inline4 = f.value;
            inline4.resize(4, 0);
            ifd.insert(ifd.end(), inline4.begin(), inline4.end());
        } else {
            Put32(ifd, static_cast<uint32_t>(*values));
            std::copy(f.value.begin(), f.value.end(), file.begin() + static_cast<long>(*values));
            *values += (f.value.size() + 1) & ~size_t{1};
        }
    }
    // No directory follows in the chain; the second one is reached through tag 330 instead.
    Put32(ifd, 0);
    std::copy(ifd.begin(), ifd.end(), file.begin() + static_cast<long>(at));
}

// A given sensor array is read row by row and must hold width times height samples. Otherwise a
// pattern cut to 12 bits stands in: at (1, 1) it gives 37 + 101 + 1 = 139.
uint16_t SensorAt(const RawRecipe& r, int x, int y) {
    if (!r.sensor.empty()) return r.sensor[static_cast<size_t>(y) * r.width + x];
    return static_cast<uint16_t>((x * 37 + y * 101 + (x * y) % 53) & 0x0FFF);
}

// A lossless JPEG (SOF3) of one 16-bit component, predictor 1, every difference category coded
// in 5 bits: the way DNG writers compress sensor strips, without their tuned tables.
class LosslessJpeg {
public:
    // The tile of `columns` x `rows` pixels at (x0, y0), its part beyond the picture repeating
    // the last column and row.
    Bytes Encode(const RawRecipe& r, int x0, int y0, int columns, int rows) {
        const auto at = [&](int x, int y) {
            return SensorAt(r, std::min(x0 + x, r.width - 1), std::min(y0 + y, r.height - 1));
        };
        out_ = {0xFF, 0xD8};
        // The frame header: 16 bits a sample, the height, the width, and one component without
        // subsampling.
        Segment(0xC3,
                {16, static_cast<uint8_t>(rows >> 8), static_cast<uint8_t>(rows),
                 static_cast<uint8_t>(columns >> 8), static_cast<uint8_t>(columns), 1, 1, 0x11, 0});
        // The sixteen counts after the first byte give the number of codes of each length, here 17
        // codes of 5 bits. Symbols 0 to 16 follow in order, so the code for a category is the
        // category's own number and the loop below can write it directly.
        Bytes table = {0x00, 0, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        for (uint8_t symbol = 0; symbol <= 16; ++symbol) table.push_back(symbol);
        Segment(0xC4, table);
        // The scan header picks table 0 and predictor 1, the left neighbour, which the prediction
        // below must match.
        Segment(0xDA, {1, 1, 0x00, 1, 0, 0});
        for (int y = 0; y < rows; ++y) {
            for (int x = 0; x < columns; ++x) {
                // The left neighbour predicts a sample, the one above predicts the first of a row,
                // and the very first starts from 32768, half the 16-bit range.
                const int predicted = x > 0 ? at(x - 1, y) : y > 0 ? at(0, y - 1) : 1 << 15;
                // Differences wrap modulo 65536, as the decoder's sums do: going from 0 to 65535
                // is coded as -1.
                int diff = static_cast<int16_t>(static_cast<uint16_t>(at(x, y) - predicted));
                int category = 0;
                // The category is the number of bits in the magnitude: 5 is 101 in binary and
                // gives 3.
                for (int magnitude = diff < 0 ? -diff : diff; magnitude != 0; magnitude >>= 1)
                    ++category;
                Bits(static_cast<uint32_t>(category), 5);
                // Category 16 arises only for -32768 and category 0 only for 0, so neither needs
                // further bits.
                if (category > 0 && category < 16) {
                    // A negative difference is shifted so that its top bit is 0: -5 in category 3
                    // becomes 2, written 010, while 5 is written 101.
                    if (diff < 0) diff += (1 << category) - 1;
                    Bits(static_cast<uint32_t>(diff), category);
                }
            }
        }
        if (count_ > 0) Bits((1u << (8 - count_)) - 1, 8 - count_);  // padded with ones
        out_.push_back(0xFF);
        out_.push_back(0xD9);
        return out_;
    }

private:
    void Segment(uint8_t marker, const Bytes& body) {
        out_.push_back(0xFF);
        out_.push_back(marker);
        // A segment's length counts its own two bytes but not the marker.
        out_.push_back(static_cast<uint8_t>((body.size() + 2) >> 8));
        out_.push_back(static_cast<uint8_t>(body.size() + 2));
        out_.insert(out_.end(), body.begin(), body.end());
    }
    // Writes the low n bits of value, highest first. Up to seven bits stay in byte_ between calls,
    // so the last byte must be padded before the end marker.
    void Bits(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            byte_ = static_cast<uint8_t>((byte_ << 1) | ((value >> i) & 1));
            if (++count_ == 8) {
                out_.push_back(byte_);
                // Within the coded data an FF must be followed by 00, or a decoder would take it
                // for a marker.
                if (byte_ == 0xFF) out_.push_back(0);
                byte_ = 0;
                count_ = 0;
            }
        }
    }
    Bytes out_;
    uint8_t byte_ = 0;
    int count_ = 0;
};

}  // namespace

// `layout` may be null; otherwise it receives where the preview and the sensor data lie and which
// directory describes the sensor.
Bytes BuildRaw(const RawRecipe& r, RawLayout* layout) {
    const bool lossy = r.kind == RawRecipe::Kind::kLossyLinear;
    // The size must agree with the 64 and 48 written into the preview's fields below.
    const Bytes preview = r.preview ? NoisyJpeg(64, 48, false) : Bytes{};
    // The sensor data: strips of 16-bit samples, or the JPEG tiles of a lossy DNG.
    std::vector<Bytes> pieces;
    if (lossy) {
        // Tiles keep their full size at the edges: with a height of 10 and tiles of 4, the last
        // row of tiles starts at 8 and its rows 10 and 11 repeat row 9.
        for (int ty = 0; ty < r.height; ty += r.tileSize) {
            for (int tx = 0; tx < r.width; tx += r.tileSize) {
                JpegRecipe tile;
                tile.width = r.tileSize;
                tile.height = r.tileSize;
                tile.pixel = [&r, tx, ty](int x, int y) {
                    const int sx = std::min(tx + x, r.width - 1),
                              sy = std::min(ty + y, r.height - 1);
                    // Dropping 4 bits takes a 12-bit sample to 8 bits: 0x0ABC becomes 0xAB. The
                    // other two channels are derived from it so that the three differ.
                    const auto v = static_cast<uint8_t>(SensorAt(r, sx, sy) >> 4);
                    return Rgb{v, static_cast<uint8_t>(v ^ 0x55), static_cast<uint8_t>(255 - v)};
                };
                pieces.push_back(EncodeJpeg(tile));
            }
        }
    } else if (r.kind == RawRecipe::Kind::kLosslessCfa) {
        for (int ty = 0; ty < r.height; ty += r.tileSize) {
            for (int tx = 0; tx < r.width; tx += r.tileSize) {
                pieces.push_back(LosslessJpeg().Encode(r, tx, ty, r.tileSize, r.tileSize));
            }
        }
    } else {
        // Unlike tiles, the last strip is cut short: 10 rows in strips of 4 give 4, 4 and 2.
        for (int y0 = 0; y0 < r.height; y0 += r.rowsPerStrip) {
            Bytes strip;
            for (int y = y0; y < std::min(y0 + r.rowsPerStrip, r.height); ++y) {
                for (int x = 0; x < r.width; ++x) Put16(strip, SensorAt(r, x, y));
            }
            pieces.push_back(std::move(strip));
        }
    }

    // Laid out as cameras do: header, directories, their values, the preview, the sensor data.
    const auto directories = [&](uint32_t previewAt, uint32_t subAt, uint32_t sensorAt) {
        std::vector<Field> sensor = {
            Longs(254, {0}),
            Longs(256, {r.bigWidth != 0 ? r.bigWidth : static_cast<uint32_t>(r.width)}),
            Longs(257, {r.bigHeight != 0 ? r.bigHeight : static_cast<uint32_t>(r.height)}),
            Shorts(258, lossy ? std::vector<uint32_t>{8, 8, 8} : std::vector<uint32_t>{16}),
            Shorts(259, {lossy                                     ? 34892u
                         : r.kind == RawRecipe::Kind::kLosslessCfa ? 7u
                                                                   : 1u}),
            Shorts(262, {lossy ? 34892u : 32803u}),
            Shorts(277, {lossy ? 3u : 1u}),
            Shorts(284, {1}),
        };
        std::vector<uint32_t> offsets, counts;
        uint32_t at = sensorAt;
        // The pieces lie end to end without padding, just as the copying at the end places them.
        for (const Bytes& piece : pieces) {
            offsets.push_back(at);
            counts.push_back(static_cast<uint32_t>(piece.size()));
            at += static_cast<uint32_t>(piece.size());
        }
        if (r.kind != RawRecipe::Kind::kCfa) {
            sensor.push_back(Longs(322, {static_cast<uint32_t>(r.tileSize)}));
            sensor.push_back(Longs(323, {static_cast<uint32_t>(r.tileSize)}));
            sensor.push_back(Longs(324, offsets));
            sensor.push_back(Longs(325, counts));
        } else {
            sensor.push_back(Longs(273, offsets));
            sensor.push_back(Longs(278, {static_cast<uint32_t>(r.rowsPerStrip)}));
            sensor.push_back(Longs(279, counts));
        }
        // Only the one-component kinds are mosaics and need a two by two colour filter pattern;
        // the lossy kind has three components.
        if (!lossy) {
            sensor.push_back(Shorts(33421, {2, 2}));
            sensor.push_back(ByteValues(33422, {0, 1, 1, 2}));
        }
        std::vector<Field> first = {Text(271, r.make), Text(272, r.model)};
        if (r.dng) {
            first.push_back(ByteValues(50706, {1, 4, 0, 0}));
            first.push_back(ByteValues(50707, {1, 1, 0, 0}));
            first.push_back(Text(50708, r.model));
            Field matrix{50721, kSrational, 9, {}};
            for (int i = 0; i < 9; ++i) {
                // Entries 0, 4 and 8 are 10000/10000 and the rest 0/10000, which makes the
                // identity matrix.
                Put32(matrix.value, i % 4 == 0 ? 10000 : 0);
                Put32(matrix.value, 10000);
            }
            first.push_back(matrix);
        }
        // Without a preview the sensor's fields and the camera's share the first directory, and
        // the empty second list tells the code below that there is no other.
        if (!r.preview) {
            sensor.insert(sensor.end(), first.begin(), first.end());
            return std::pair{sensor, std::vector<Field>{}};
        }
        first.push_back(Longs(254, {1}));
        first.push_back(Longs(256, {64}));
        first.push_back(Longs(257, {48}));
        first.push_back(Shorts(258, {8, 8, 8}));
        first.push_back(Shorts(259, {7}));
        first.push_back(Shorts(262, {6}));
        first.push_back(Longs(273, {previewAt}));
        first.push_back(Shorts(277, {3}));
        first.push_back(Longs(278, {48}));
        first.push_back(Longs(279, {static_cast<uint32_t>(preview.size())}));
        first.push_back(Longs(330, {subAt}));
        return std::pair{first, sensor};
    };
    auto [ifd0, sub] = directories(0, 0, 0);
    // The first directory starts at 8, right after the header. With a preview, no DNG fields and
    // plain strips, both directories have 13 fields, so the second starts at 170 and the values at
    // 332.
    const size_t subAt = 8 + IfdSize(ifd0);
    const size_t valuesAt = subAt + (sub.empty() ? 0 : IfdSize(sub));
    const size_t previewAt = valuesAt + OutOfLine(ifd0) + OutOfLine(sub);
    const size_t sensorAt = previewAt + ((preview.size() + 1) & ~size_t{1});
    size_t total = sensorAt;
    for (const Bytes& piece : pieces) total += piece.size();
    // The same fields again, now with the offsets that the first pass made known.
    std::tie(ifd0, sub) =
        directories(static_cast<uint32_t>(previewAt), static_cast<uint32_t>(subAt),
                    static_cast<uint32_t>(sensorAt));
    // Filled with zeros, so the padding after values and preview of odd size needs no writing.
    Bytes file(total, 0);
    const uint8_t header[] = {'I', 'I', 42, 0, 8, 0, 0, 0};
    std::copy(std::begin(header), std::end(header), file.begin());
    size_t values = valuesAt;
    // Both directories draw on one running position, so the second's values follow the first's.
    WriteIfd(file, 8, ifd0, &values);
    if (!sub.empty()) WriteIfd(file, subAt, sub, &values);
    std::copy(preview.begin(), preview.end(), file.begin() + static_cast<long>(previewAt));
    size_t at = sensorAt;
    for (const Bytes& piece : pieces) {
        std::copy(piece.begin(), piece.end(), file.begin() + static_cast<long>(at));
        at += piece.size();
    }
    if (layout != nullptr) {
        *layout = {previewAt, preview.size(), sensorAt, sub.empty() ? 8 : subAt};
    }
    return file;
}

// ---- JPEG 2000 through openjpeg's encoder

namespace {

// The encoder's output. position may move back, so it is kept apart from the size of bytes.
struct Sink {
    Bytes bytes;
    size_t position = 0;
};

OPJ_SIZE_T WriteProc(void* buffer, OPJ_SIZE_T size, void* data) {
    auto* sink = static_cast<Sink*>(data);
    // Grows only past the end; after a seek back, the write replaces bytes already there.
    if (sink->position + size > sink->bytes.size()) sink->bytes.resize(sink->position + size);
    std::memcpy(sink->bytes.data() + sink->position, buffer, size);
    sink->position += size;
    return size;
}

OPJ_OFF_T SkipProc(OPJ_OFF_T count, void* data) {
    auto* sink = static_cast<Sink*>(data);
    sink->position += static_cast<size_t>(count);
    // A skipped stretch past the end becomes zeros.
    if (sink->position > sink->bytes.size()) sink->bytes.resize(sink->position);
    return count;
}

// The encoder goes back to fill in lengths that it knows only after writing the data.
OPJ_BOOL SeekProc(OPJ_OFF_T to, void* data) {
    auto* sink = static_cast<Sink*>(data);
    sink->position = static_cast<size_t>(to);
    if (sink->position > sink->bytes.size()) sink->bytes.resize(sink->position);
    return OPJ_TRUE;
}

void Quiet(const char*, void*) {}

}  // namespace

Bytes EncodeJp2(const Jp2Recipe& recipe) {
    std::vector<opj_image_cmptparm_t> parts(static_cast<size_t>(recipe.components));
    // All components have 8 bits and the full size, with no subsampling.
    for (opj_image_cmptparm_t& part : parts) {
        part = {};
        part.dx = part.dy = 1;
        part.w = static_cast<OPJ_UINT32>(recipe.width);
        part.h = static_cast<OPJ_UINT32>(recipe.height);
        part.prec = 8;
    }
    const std::unique_ptr<opj_image_t, void (*)(opj_image_t*)> image(
        opj_image_create(static_cast<OPJ_UINT32>(parts.size()), parts.data(),
                         recipe.components == 1 ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB),
        opj_image_destroy);
    if (!image) throw std::runtime_error("opj_image_create");
    // The image's extent on the reference grid is set apart from the component sizes above and
    // must cover them.
    image->x1 = static_cast<OPJ_UINT32>(recipe.width);
    image->y1 = static_cast<OPJ_UINT32>(recipe.height);
    const std::function<Rgb(int, int)> noise = NoisePixels();
    for (int y = 0; y < recipe.height; ++y) {
        for (int x = 0; x < recipe.width; ++x) {
            const Rgb p = noise(x, y);
            const uint8_t v[3] = {p.r, p.g, p.b};
            for (int c = 0; c < recipe.components; ++c) {
                // A fourth component repeats the first, as v holds three values.
                image->comps[c].data[y * recipe.width + x] = v[c % 3];
            }
        }
    }
    opj_cparameters_t p;
    opj_set_default_encoder_parameters(&p);
    p.tcp_numlayers = recipe.layers;
    for (int i = 0; i < recipe.layers; ++i) {
        // Rates are compression ratios, so later layers add quality: 40, 20, 10, 5, then 2 from
        // the fifth on. A rate of 0 asks for no loss.
        p.tcp_rates[i] = recipe.lossy ? static_cast<float>(40 >> std::min(i, 4)) : 0;
    }
    if (!recipe.lossy) p.tcp_rates[recipe.layers - 1] = 0;
    // Has the encoder share out the bits by the rates set above.
    p.cp_disto_alloc = 1;
    p.irreversible = recipe.lossy ? 1 : 0;
    p.numresolution = recipe.resolutions;
    if (recipe.tileSize > 0) {
        p.tile_size_on = OPJ_TRUE;
        p.cp_tdx = p.cp_tdy = recipe.tileSize;
    }
    if (recipe.sop) p.csty |= 0x02;
    if (recipe.eph) p.csty |= 0x04;
    if (recipe.tilePartsByResolution) {
        p.tp_on = 1;
        p.tp_flag = 'R';
    }
    const std::unique_ptr<opj_codec_t, void (*)(opj_codec_t*)> codec(
        opj_create_compress(recipe.boxed ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K), opj_destroy_codec);
    opj_set_error_handler(codec.get(), Quiet, nullptr);
    opj_set_warning_handler(codec.get(), Quiet, nullptr);
    opj_set_info_handler(codec.get(), Quiet, nullptr);
    if (!opj_setup_encoder(codec.get(), &p, image.get()))
        throw std::runtime_error("opj_setup_encoder");
    std::vector<const char*> extra;
    if (recipe.plt) extra.push_back("PLT=YES");
    if (recipe.tlm) extra.push_back("TLM=YES");
    extra.push_back(nullptr);
    // The list ends with a null entry, so a size of 1 means that no option was asked for and the
    // call is skipped.
    if (extra.size() > 1 && !opj_encoder_set_extra_options(codec.get(), extra.data())) {
        throw std::runtime_error("opj_encoder_set_extra_options");
    }
    Sink sink;
    const std::unique_ptr<opj_stream_t, void (*)(opj_stream_t*)> stream(
        opj_stream_create(OPJ_J2K_STREAM_CHUNK_SIZE, OPJ_FALSE), opj_stream_destroy);
    // No function to free the sink is given, since it is a local that outlives the stream, being
    // declared before it.
    opj_stream_set_user_data(stream.get(), &sink, nullptr);
    opj_stream_set_write_function(stream.get(), WriteProc);
    opj_stream_set_skip_function(stream.get(), SkipProc);
    opj_stream_set_seek_function(stream.get(), SeekProc);
    // The three steps must run in this order, and opj_end_compress is needed to complete the file.
    if (!opj_start_compress(codec.get(), image.get(), stream.get()) ||
        !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get())) {
        throw std::runtime_error("openjpeg could not encode the picture");
    }
    return sink.bytes;
}

}  // namespace velbrin::testing
