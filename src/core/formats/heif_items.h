#pragma once
// The part of an ISO base media file (HEIF, HEIC, AVIF) that says what the file holds and where:
// the brands of its ftyp box and, from its meta box, every item's type, where its data lie and
// which items a grid or overlay is made of, and the properties each item has. Read without libheif,
// to sniff a file's content, to name the image behind a failure and to size a decode.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace velbrin {

enum class HeifBrand { kNone, kHeif, kAvif };

// What the ftyp box says the file is: AVIF when its major brand is an AVIF one ("avif", "avis"),
// or when that brand is a generic one ("mif1", "msf1") and a compatible brand is AVIF; HEIF when
// a HEIF brand decides the same way ("heic", "heix", "heim", "heis", "hevc", "hevx", "hevm",
// "hevs", "mif1", "msf1", "mif2"); kNone for anything else.
HeifBrand SniffHeifBrand(std::span<const uint8_t> file);

// One item of the meta box.
struct HeifItem {
    struct Extent {
        uint64_t offset = 0;
        uint64_t length = 0;  // 0: to the end of the file
    };
    std::string type;                // "hvc1", "av01", "grid", "iovl", "Exif", ...
    bool located = false;            // it has an entry in the item location box
    uint8_t constructionMethod = 0;  // 0: file offsets, 1: the meta box's idat, 2: other items
    std::vector<Extent> extents;
    std::vector<uint32_t> parts;       // the items a grid or overlay is made of ("dimg"), in order
    std::vector<uint32_t> properties;  // indices into the table's properties, in ipma's order
};

// A property box of the item property container ("ispe", "av1C", "hvcC", "colr", ...): its type
// and its payload, which points into the file the table was read from.
struct HeifProperty {
    std::string type;
    std::span<const uint8_t> payload;
};

struct HeifItemTable {
    uint32_t primary = 0;
    std::map<uint32_t, HeifItem> items;
    uint64_t idatSize = 0;                 // the data bytes of the meta box's idat box
    std::vector<HeifProperty> properties;  // ipco's boxes, in order (ipma's index 1 is the first)
};

// The item table, or nullopt when the file has no meta box or one this reading does not follow
// (a box that runs past its parent, an unknown version). Item properties it does not follow leave
// every item without properties. Never reads outside `file`.
std::optional<HeifItemTable> ReadHeifItems(std::span<const uint8_t> file);

// Whether all of an item's data lie inside a file of `fileSize` bytes (an item stored in another
// way, by reference to other items, counts as inside).
bool ItemInsideFile(const HeifItem& item, uint64_t fileSize, uint64_t idatSize);

// The property of `type` associated with `item`, or nullptr when it has none (the first when it
// has several). The payload points into the file the table was read from.
const HeifProperty* FindHeifProperty(const HeifItemTable& table, const HeifItem& item,
                                     const std::string& type);

// How a report names an item: "tile 12 of 48" for a part of a grid, "the primary image",
// "image 3", or "item 7 (Exif)".
std::string DescribeHeifItem(const HeifItemTable& table, uint32_t id);

}  // namespace velbrin
