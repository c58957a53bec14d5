/*
 * Turns reproducible RGB noise into HEIC, AVIF and JPEG XL files held in memory. NoisyRgb supplies
 * the samples for each encoder, so equal arguments give an equal picture. The libheif and libjxl
 * paths run in process and hold their main objects in unique_ptr, so an exception from a failed
 * step still frees them. The grid path goes through a temporary folder instead: it writes a Y4M
 * file, runs avifenc on it and reads the result back.
 */
#include "support/modern_builders.h"

#include <jxl/encode.h>
#include <libheif/heif.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <stdexcept>

#include "support/process.h"

namespace velbrin::testing {

namespace {

// Turns libheif's error struct into an exception that names the failed step. The message may be
// null, and adding a null pointer to a std::string is undefined, so an empty string takes its
// place.
void Check(const heif_error& error, const char* what) {
    if (error.code != heif_error_Ok) {
        throw std::runtime_error(std::string(what) + ": " + (error.message ? error.message : ""));
    }
}

// The write callback that EncodeHeif hands to libheif; userdata is the Bytes it is collecting.
// Appending keeps the result right whether the file comes in one piece or several.
heif_error AppendTo(heif_context*, const void* data, size_t size, void* userdata) {
    auto* out = static_cast<Bytes*>(userdata);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
    return {heif_error_Ok, heif_suberror_Unspecified, "Success"};
}

}  // namespace

// The standard fixes the sequence of mt19937, so a seed gives the same bytes with any standard
// library. The distributions are not fixed that way; the raw output is reduced with % instead.
Bytes NoisyRgb(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    Bytes pixels(static_cast<size_t>(width) * height * 3);
    for (size_t i = 0; i < pixels.size(); ++i) {
        const size_t x = i / 3 % width, y = i / 3 / width;
        // With width 4, i = 7 is the green sample of pixel (2, 0): 6 + 0 + 60 plus noise of 0 to
        // 47, so 66 to 113. Larger sums wrap at 256 rather than clamp.
        pixels[i] = static_cast<uint8_t>((x * 3 + y * 2 + (i % 3) * 60 + random() % 48) & 0xFF);
    }
    return pixels;
}

Bytes EncodeHeif(HeifCodec codec, int width, int height, int quality, const char* chroma) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> context(heif_context_alloc(),
                                                                   heif_context_free);
    // The C API fills a raw pointer. The unique_ptr takes it over only once Check has passed.
    heif_encoder* rawEncoder = nullptr;
    Check(
        heif_context_get_encoder_for_format(
            context.get(), codec == HeifCodec::kHevc ? heif_compression_HEVC : heif_compression_AV1,
            &rawEncoder),
        "no encoder");
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(rawEncoder,
                                                                   heif_encoder_release);
    // Quality and chroma belong to the encoder object, so they must be set before
    // heif_context_encode_image uses it.
    Check(heif_encoder_set_lossy_quality(encoder.get(), quality), "quality");
    Check(heif_encoder_set_parameter(encoder.get(), "chroma", chroma), "chroma");
    heif_image* rawImage = nullptr;
    Check(heif_image_create(width, height, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                            &rawImage),
          "image");
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(rawImage, heif_image_release);
    Check(heif_image_add_plane(image.get(), heif_channel_interleaved, width, height, 8), "plane");
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const Bytes pixels = NoisyRgb(width, height);
    // Rows are copied one at a time because libheif may pad them. At width 5 a row has 15 bytes;
    // with a stride of 16, row 2 starts at byte 30 of pixels but at byte 32 of the plane.
    for (int y = 0; y < height; ++y) {
        std::copy_n(pixels.begin() + static_cast<ptrdiff_t>(y) * width * 3, width * 3,
                    plane + static_cast<ptrdiff_t>(y) * stride);
    }
    heif_image_handle* handle = nullptr;
    Check(heif_context_encode_image(context.get(), image.get(), encoder.get(), nullptr, &handle),
          "encode");
    // The handle is only a reference to the encoded image. The context keeps the image itself, so
    // the write below still finds it.
    heif_image_handle_release(handle);
    Bytes out;
    heif_writer writer{1, AppendTo};
    Check(heif_context_write(context.get(), &writer, &out), "write");
    return out;
}

// libjxl wants its calls in this order: container choice, basic info, colour encoding, frames,
// close, then output.
Bytes EncodeJxl(const JxlRecipe& recipe) {
    std::unique_ptr<JxlEncoder, void (*)(JxlEncoder*)> encoder(JxlEncoderCreate(nullptr),
                                                               JxlEncoderDestroy);
    JxlEncoder* enc = encoder.get();
    const auto check = [](JxlEncoderStatus status, const char* what) {
        if (status != JXL_ENC_SUCCESS) throw std::runtime_error(std::string("libjxl: ") + what);
    };
    check(JxlEncoderUseContainer(enc, recipe.container), "container");
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = recipe.width;
    info.ysize = recipe.height;
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    // Without the original profile libjxl converts the samples to its own XYB colour space, which
    // rules out a lossless result.
    info.uses_original_profile = recipe.lossless ? JXL_TRUE : JXL_FALSE;
    if (recipe.frames > 1) {
        info.have_animation = JXL_TRUE;
        // Ten ticks a second; the duration of 1 set on each frame below then shows it for a tenth
        // of a second.
        info.animation.tps_numerator = 10;
        info.animation.tps_denominator = 1;
    }
    check(JxlEncoderSetBasicInfo(enc, &info), "basic info");
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    check(JxlEncoderSetColorEncoding(enc, &colour), "colour");
    // The encoder owns the settings and frees them with itself, so nothing here releases them.
    JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
    if (recipe.lossless) check(JxlEncoderSetFrameLossless(settings, JXL_TRUE), "lossless");
    check(JxlEncoderFrameSettingsSetOption(settings, JXL_ENC_FRAME_SETTING_EFFORT, recipe.effort),
          "effort");
    const JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    for (int frame = 0; frame < recipe.frames; ++frame) {
        if (recipe.frames > 1) {
            JxlFrameHeader header;
            JxlEncoderInitFrameHeader(&header);
            header.duration = 1;
            check(JxlEncoderSetFrameHeader(settings, &header), "frame header");
        }
        // The seed grows with the frame number, so the frames of an animation differ from one
        // another.
        const Bytes pixels = NoisyRgb(recipe.width, recipe.height, 1 + frame);
        check(JxlEncoderAddImageFrame(settings, &format, pixels.data(), pixels.size()), "frame");
    }
    // Tells libjxl that the last frame has been added; the stream cannot be finished without it.
    JxlEncoderCloseInput(enc);
    Bytes out(4096);
    uint8_t* next = out.data();
    size_t available = out.size();
    for (;;) {
        const JxlEncoderStatus status = JxlEncoderProcessOutput(enc, &next, &available);
        if (status != JXL_ENC_NEED_MORE_OUTPUT) {
            check(status, "output");
            break;
        }
        // The resize may move the buffer, so the position is saved as a count and next is rebuilt
        // from it. When the first 4096 bytes are full, the buffer grows to 8192 with 4096
        // available.
        const size_t used = static_cast<size_t>(next - out.data());
        out.resize(out.size() * 2);
        next = out.data() + used;
        available = out.size() - used;
    }
    out.resize(static_cast<size_t>(next - out.data()));
    return out;
}

Bytes AvifGrid(int columns, int rows, int tileWidth, int tileHeight) {
    const std::string avifenc = FindOnPath("avifenc");
    if (avifenc.empty()) return {};
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array.
    char folder[] = "/tmp/velbrin-avif-XXXXXX";
    if (mkdtemp(folder) == nullptr) throw std::runtime_error("mkdtemp");
    const std::string dir = folder;
    const int width = columns * tileWidth, height = rows * tileHeight;
    // A 4:2:0 Y4M picture: a noisy luma plane and flat chroma.
    {
        // The enclosing block closes the stream, so the whole file is on disk before avifenc opens
        // it.
        std::ofstream y4m(dir + "/in.y4m", std::ios::binary);
        y4m << "YUV4MPEG2 W" << width << " H" << height << " F25:1 Ip A1:1 C420jpeg\nFRAME\n";
        const Bytes rgb = NoisyRgb(width, height);
        // Takes the first sample of each RGB triple as luma, which gives one byte per pixel.
        for (size_t i = 0; i < rgb.size(); i += 3) y4m.put(static_cast<char>(rgb[i]));
        // Chroma is halved in both directions, rounding up: a width of 65 needs 33 samples. The
        // loop below writes the two planes back to back.
        const size_t chroma = static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
        for (size_t i = 0; i < 2 * chroma; ++i) y4m.put(static_cast<char>(128 + i % 7));
    }
    const ProcessResult run =
        RunProcess({avifenc, "--grid", std::to_string(columns) + "x" + std::to_string(rows), "-s",
                    "10", "-j", "1", dir + "/in.y4m", dir + "/out.avif"});
    std::ifstream in(dir + "/out.avif", std::ios::binary);
    Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cleaning up before the check means a failed run leaves no files behind when it throws. The
    // files go first because rmdir removes only an empty folder.
    std::remove((dir + "/in.y4m").c_str());
    std::remove((dir + "/out.avif").c_str());
    rmdir(folder);
    if (run.exitCode != 0 || out.empty()) {
        throw std::runtime_error("avifenc failed: " + run.err);
    }
    return out;
}

}  // namespace velbrin::testing
