#pragma once
// The TIFF reader: every page's directory and every strip or tile, checked against the file and
// decoded by libtiff into one strip buffer.

#include <cstdint>
#include <span>

#include "check_limits.h"
#include "picture.h"

namespace velbrin {

// A TIFF picture of one page or more. libtiff reads every directory (page); each page's strips
// or tiles are checked to lie inside the file and then decoded one at a time into a single
// strip buffer, never a whole page. libtiff's warnings (unknown tags and the like) pass; any of
// its errors fails the file. Nothing is kept but the first page's size. Failures raise
// EInvalidGraphic "TIFF image is not valid" with libtiff's words and where as the detail, and
// where known the rows (or, in a file of several pages, the pages) intact before the damage.
// Strict and lenient checks are the same: every strip is decoded either way.
class TTiffImage : public TGraphic {
public:
    explicit TTiffImage(CheckLimits limits = {}) : limits_(limits) {}
    void LoadFromBytes(std::span<const uint8_t> file) override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Empty() const override { return pages_ == 0; }
    const char* KindName() const override { return "TTiffImage"; }
    int PageCount() const { return pages_; }

private:
    CheckLimits limits_;
    int width_ = 0;
    int height_ = 0;
    int pages_ = 0;
};

// Whether bytes begin like a TIFF or BigTIFF file ("II" or "MM" and the version 42 or 43).
bool LooksLikeTiff(std::span<const uint8_t> head);

}  // namespace velbrin
