#pragma once
// The TIFF reader: every page's directory and every strip or tile, checked against the file and
// decoded by libtiff into one strip buffer, or vouched for without the decode.

#include <cstdint>
#include <memory>
#include <span>

#include "formats/format_reader.h"
#include "formats/row_sink.h"

namespace velbrin {

// A TIFF picture of one page or more. libtiff reads every directory (page); each page's strips
// or tiles are checked to lie inside the file and then decoded one at a time into a single
// strip buffer, never a whole page; uncompressed and LZW ones are first checked without the
// decode (their byte counts, a walk of their LZW codes), libtiff decoding those the check does
// not vouch for. libtiff's warnings (unknown tags and the like) pass; any of
// its errors fails the file. Nothing is kept but the first page's size. Failures raise
// EInvalidGraphic "TIFF image is not valid" with libtiff's words and where as the detail, and
// where known the rows (or, in a file of several pages, the pages) intact before the damage.
// Strict and lenient checks are the same: every strip is decoded either way.
class TTiffImage : public TFormatReader {
public:
    explicit TTiffImage(const FormatSettings& settings = {}) : TFormatReader(settings) {}
    void LoadFromBytes(std::span<const uint8_t> file) override;
    // A file of a megabyte or more, or larger than the scan's memory budget, is read where it
    // lies, strip by strip (check/picture_holder.h).
    bool ReadsWhereItLies() const override { return true; }
    void LoadFromOpenedFile(const platform::OpenedFile& file) override;
    const char* KindName() const override { return "TTiffImage"; }
    int PageCount() const { return pages_; }

private:
    struct Session;  // libtiff's client data
    // The whole check, on the file's first bytes `head` and the rest through the session.
    void Check(Session& session, std::span<const uint8_t> head);

    int pages_ = 0;
};

// For the tests and the fuzz target, which compare both ways: whether a page's uncompressed and
// LZW strips and tiles are first checked without libtiff's decode (their sizes; a walk of their
// LZW codes that makes no byte), libtiff decoding only those not vouched for. On unless turned
// off; the verdicts are the same either way.
void SetTiffStripWalk(bool on) noexcept;
// How many strips and tiles the walk has vouched for on the calling thread.
uint64_t TiffStripsWalked() noexcept;

// Whether bytes begin like a TIFF or BigTIFF file ("II" or "MM" and the version 42 or 43).
bool SniffTiff(std::span<const uint8_t> head);

// Decodes the first page's rows into `sink` (formats/row_sink.h) through libtiff's RGBA
// interface, a band of strips or a row of tiles at a time; the damage is at the first band that
// does not decode.
DecodedRows DecodeTiffRows(std::span<const uint8_t> file, RowSink& sink,
                           const FormatSettings& settings);

// A TIFF reader with the scan's settings, for the table of formats.
std::unique_ptr<TGraphic> CreateTiffReader(const FormatSettings& settings);

}  // namespace velbrin
