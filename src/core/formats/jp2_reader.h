#pragma once
// The JPEG 2000 reader of the content mode: a walk of the boxes and tile-parts, then openjpeg.

#include <cstdint>
#include <memory>
#include <span>

#include "formats/format_reader.h"
#include "formats/row_sink.h"

namespace velbrin {

// A JPEG 2000 file: a JP2 or JPX box file, or a bare codestream (J2K).
//
// The boxes are walked first: every box up to the last codestream box lies inside the file;
// after it, bytes that do not read as a box are junk and pass. Each codestream's tile-parts are
// walked by their own lengths, and the end-of-codestream marker must follow the last one right
// away: that alone sees every cut and every zeroed tail. More tile-parts than a tile declares
// pass, as Photoshop writes them; a tile with none, or with fewer than it declares, fails. The
// picture's size is checked against the pixel cap, and the memory of its largest tile against the
// decode budget, before anything is decoded.
//
// Then openjpeg decodes every codestream, tile by tile, in the calling thread and in its strict
// mode: any call that fails and any error it reports fail the file, and of its warnings only
// "Stream does not end with EOC" does (the others name nothing that loses a pixel). Failures
// raise EInvalidGraphic "JPEG 2000 image is not valid" with what was wrong as the detail and,
// in a tiled picture, the rows of the whole tile rows before the damage.
class TJp2Image : public TFormatReader {
public:
    explicit TJp2Image(const FormatSettings& settings) : TFormatReader(settings) {}
    void LoadFromBytes(std::span<const uint8_t> file) override;
    const char* KindName() const override { return "TJp2Image"; }
    // The codestreams and tiles the last load decoded.
    int Codestreams() const { return codestreams_; }
    uint64_t TilesDecoded() const { return tiles_; }

private:
    int codestreams_ = 0;
    uint64_t tiles_ = 0;
};

// The content sniffer: the JP2 signature box, or a codestream's SOC and SIZ markers.
bool SniffJp2(std::span<const uint8_t> file);

// Decodes the first codestream's rows into `sink` (formats/row_sink.h), tile by tile as the
// check does, within the scan's decode budget; the damage is at the first tile row with a tile
// that does not decode. openjpeg reads a JP2 file's boxes itself, whatever is cut.
DecodedRows DecodeJp2Rows(std::span<const uint8_t> file, RowSink& sink,
                          const FormatSettings& settings);

// The row's create function.
std::unique_ptr<TGraphic> CreateJp2Reader(const FormatSettings& settings);

// What decoding one tile of `samples` samples (every component's) is reckoned to take, in bytes:
// what the reader reserves of the scan's decode budget.
uint64_t Jp2TileDecodeBytes(uint64_t samples);

}  // namespace velbrin
