// The ftyp brands and the item table of a HEIF or AVIF file, read box by box through the checked
// cursor. Every size is checked against what is left before anything is read, so that a file this
// reading does not follow yields nullopt rather than an error: the verdict is libheif's, and this
// table only names what failed.

#include "formats/heif_items.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "formats/byte_reader.h"

namespace velbrin {

namespace {

constexpr size_t kBoxHeader = 8;
constexpr size_t kFullBoxHeader = 4;  // version and flags

struct Box {
    std::string type;
    std::span<const uint8_t> payload;
    bool complete = true;  // false: the box runs past the end of what holds it
};

std::string FourCc(std::span<const uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// The next box at the cursor, or nullopt when its header is cut or says a size below its own
// header. A box that runs past the end is returned with what there is and complete == false.
std::optional<Box> NextBox(ByteReader& in) {
    if (in.remaining() < kBoxHeader) return std::nullopt;
    uint64_t size = in.u32be();
    Box box{FourCc(in.readExact(4)), {}, true};
    size_t header = kBoxHeader;
    if (size == 1) {
        if (in.remaining() < 8) return std::nullopt;
        size = in.u64be();
        header += 8;
    } else if (size == 0) {
        size = header + in.remaining();  // to the end of what holds it
    }
    if (size < header) return std::nullopt;
    const uint64_t body = size - header;
    box.complete = body <= in.remaining();
    box.payload = in.readUpTo(static_cast<size_t>(std::min<uint64_t>(body, in.remaining())));
    return box;
}

// Every child box of a payload, or nullopt when one of them does not fit.
std::optional<std::vector<Box>> Children(std::span<const uint8_t> payload) {
    std::vector<Box> boxes;
    ByteReader in(payload);
    while (in.remaining() > 0) {
        auto box = NextBox(in);
        if (!box || !box->complete) return std::nullopt;
        boxes.push_back(std::move(*box));
    }
    return boxes;
}

constexpr std::array<std::string_view, 11> kHeifBrands = {
    "heic", "heix", "heim", "heis", "hevc", "hevx", "hevm", "hevs", "mif1", "msf1", "mif2"};
constexpr std::array<std::string_view, 2> kAvifBrands = {"avif", "avis"};
constexpr std::array<std::string_view, 3> kGenericBrands = {"mif1", "msf1", "mif2"};

template <size_t N>
bool OneOf(const std::string& brand, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), brand) != list.end();
}

// The item location box: versions 0 to 2.
bool ReadLocations(std::span<const uint8_t> payload, HeifItemTable& table) {
    ByteReader in(payload);
    if (in.remaining() < kFullBoxHeader + 2) return false;
    const uint8_t version = in.u8();
    in.readExact(3);
    if (version > 2) return false;
    const uint8_t sizes = in.u8();
    const uint8_t sizes2 = in.u8();
    const size_t offsetSize = sizes >> 4;
    const size_t lengthSize = sizes & 0x0F;
    const size_t baseOffsetSize = sizes2 >> 4;
    const size_t indexSize = version >= 1 ? (sizes2 & 0x0F) : 0;
    const auto allowed = [](size_t n) { return n == 0 || n == 4 || n == 8; };
    if (!allowed(offsetSize) || !allowed(lengthSize) || !allowed(baseOffsetSize) ||
        !allowed(indexSize)) {
        return false;
    }
    const size_t countSize = version < 2 ? 2 : 4;
    if (in.remaining() < countSize) return false;
    const uint32_t count = static_cast<uint32_t>(in.uintBe(countSize));
    for (uint32_t i = 0; i < count; ++i) {
        const size_t fixed = countSize + (version >= 1 ? 2 : 0) + 2 + baseOffsetSize + 2;
        if (in.remaining() < fixed) return false;
        const uint32_t id = static_cast<uint32_t>(in.uintBe(countSize));
        HeifItem& item = table.items[id];
        item.located = true;
        item.constructionMethod = version >= 1 ? static_cast<uint8_t>(in.u16be() & 0x0F) : 0;
        in.u16be();  // data reference index: 0, this file
        const uint64_t base = in.uintBe(baseOffsetSize);
        const uint16_t extentCount = in.u16be();
        const size_t perExtent = indexSize + offsetSize + lengthSize;
        if (in.remaining() / std::max<size_t>(perExtent, 1) < extentCount) return false;
        item.extents.clear();
        for (uint16_t e = 0; e < extentCount; ++e) {
            in.uintBe(indexSize);
            const uint64_t offset = in.uintBe(offsetSize);
            const uint64_t length = in.uintBe(lengthSize);
            // An offset past 2^64 is past the end of any file.
            const uint64_t at = base + offset < base ? UINT64_MAX : base + offset;
            item.extents.push_back({at, length});
        }
    }
    return true;
}

// The item information box and its infe entries of versions 2 and 3 (older ones carry no type).
bool ReadInfos(std::span<const uint8_t> payload, HeifItemTable& table) {
    ByteReader in(payload);
    if (in.remaining() < kFullBoxHeader) return false;
    const uint8_t version = in.u8();
    in.readExact(3);
    const size_t countSize = version == 0 ? 2 : 4;
    if (in.remaining() < countSize) return false;
    in.uintBe(countSize);  // the entries follow as boxes; their count is theirs
    auto entries = Children(in.rest());
    if (!entries) return false;
    for (const Box& entry : *entries) {
        if (entry.type != "infe") continue;
        ByteReader e(entry.payload);
        if (e.remaining() < kFullBoxHeader) return false;
        const uint8_t v = e.u8();
        e.readExact(3);
        if (v < 2) continue;
        const size_t idSize = v == 2 ? 2 : 4;
        if (e.remaining() < idSize + 2 + 4) return false;
        const uint32_t id = static_cast<uint32_t>(e.uintBe(idSize));
        e.u16be();  // protection index
        table.items[id].type = FourCc(e.readExact(4));
    }
    return true;
}

// The item reference box: which items each grid or overlay is made of.
bool ReadReferences(std::span<const uint8_t> payload, HeifItemTable& table) {
    ByteReader in(payload);
    if (in.remaining() < kFullBoxHeader) return false;
    const uint8_t version = in.u8();
    in.readExact(3);
    const size_t idSize = version == 0 ? 2 : 4;
    auto refs = Children(in.rest());
    if (!refs) return false;
    for (const Box& ref : *refs) {
        ByteReader r(ref.payload);
        if (r.remaining() < idSize + 2) return false;
        const uint32_t from = static_cast<uint32_t>(r.uintBe(idSize));
        const uint16_t count = r.u16be();
        if (r.remaining() / idSize < count) return false;
        std::vector<uint32_t> to;
        for (uint16_t i = 0; i < count; ++i) to.push_back(static_cast<uint32_t>(r.uintBe(idSize)));
        if (ref.type == "dimg") table.items[from].parts = std::move(to);
    }
    return true;
}

// The item properties box: the property container's boxes, and which of them each item has
// (`associations`, by item id). false when a box does not fit.
bool ReadProperties(std::span<const uint8_t> payload, HeifItemTable& table,
                    std::map<uint32_t, std::vector<uint32_t>>& associations) {
    auto boxes = Children(payload);
    if (!boxes) return false;
    for (const Box& box : *boxes) {
        if (box.type == "ipco") {
            auto properties = Children(box.payload);
            if (!properties) return false;
            for (Box& property : *properties) {
                table.properties.push_back({std::move(property.type), property.payload});
            }
            continue;
        }
        if (box.type != "ipma") continue;
        ByteReader in(box.payload);
        if (in.remaining() < kFullBoxHeader + 4) return false;
        const uint8_t version = in.u8();
        in.readExact(2);
        const bool wide = (in.u8() & 1) != 0;  // 15-bit indices rather than 7-bit ones
        const uint32_t entries = in.u32be();
        const size_t idSize = version < 1 ? 2 : 4;
        for (uint32_t i = 0; i < entries; ++i) {
            if (in.remaining() < idSize + 1) return false;
            const uint32_t id = static_cast<uint32_t>(in.uintBe(idSize));
            const uint8_t count = in.u8();
            if (in.remaining() / (wide ? 2 : 1) < count) return false;
            std::vector<uint32_t>& indices = associations[id];
            for (uint8_t a = 0; a < count; ++a) {
                // The high bit says the property is essential; the rest is its index.
                indices.push_back(wide ? in.u16be() & 0x7FFFu : in.u8() & 0x7Fu);
            }
        }
    }
    return true;
}

}  // namespace

HeifBrand SniffHeifBrand(std::span<const uint8_t> file) {
    ByteReader in(file);
    auto box = NextBox(in);
    if (!box || box->type != "ftyp" || box->payload.size() < 8) return HeifBrand::kNone;
    ByteReader ftyp(box->payload);
    const std::string major = FourCc(ftyp.readExact(4));
    ftyp.u32be();  // minor version
    std::vector<std::string> compatible;
    while (ftyp.remaining() >= 4) compatible.push_back(FourCc(ftyp.readExact(4)));
    if (OneOf(major, kAvifBrands)) return HeifBrand::kAvif;
    const bool generic = OneOf(major, kGenericBrands);
    if (OneOf(major, kHeifBrands) && !generic) return HeifBrand::kHeif;
    if (!generic) return HeifBrand::kNone;
    const auto any = [&](const auto& list) {
        return std::any_of(compatible.begin(), compatible.end(),
                           [&](const std::string& b) { return OneOf(b, list); });
    };
    return any(kAvifBrands) ? HeifBrand::kAvif : HeifBrand::kHeif;
}

std::optional<HeifItemTable> ReadHeifItems(std::span<const uint8_t> file) {
    ByteReader in(file);
    std::optional<Box> meta;
    while (auto box = NextBox(in)) {
        if (box->type == "meta") {
            if (!box->complete) return std::nullopt;
            meta = std::move(box);
            break;
        }
        if (!box->complete) break;
    }
    if (!meta || meta->payload.size() < kFullBoxHeader) return std::nullopt;
    auto children = Children(meta->payload.subspan(kFullBoxHeader));
    if (!children) return std::nullopt;
    HeifItemTable table;
    std::map<uint32_t, std::vector<uint32_t>> associations;
    for (const Box& child : *children) {
        if (child.type == "pitm") {
            ByteReader p(child.payload);
            if (p.remaining() < kFullBoxHeader) return std::nullopt;
            const size_t idSize = p.u8() == 0 ? 2 : 4;
            p.readExact(3);
            if (p.remaining() < idSize) return std::nullopt;
            table.primary = static_cast<uint32_t>(p.uintBe(idSize));
        } else if (child.type == "iinf") {
            if (!ReadInfos(child.payload, table)) return std::nullopt;
        } else if (child.type == "iloc") {
            if (!ReadLocations(child.payload, table)) return std::nullopt;
        } else if (child.type == "iref") {
            if (!ReadReferences(child.payload, table)) return std::nullopt;
        } else if (child.type == "iprp") {
            // Properties this reading does not follow leave the items without any: they only
            // size a decode's reservation, and the rest of the table still names what fails.
            if (!ReadProperties(child.payload, table, associations)) {
                table.properties.clear();
                associations.clear();
            }
        } else if (child.type == "idat") {
            table.idatSize = child.payload.size();
        }
    }
    // Only items the other boxes name: an association alone makes no item.
    for (auto& [id, indices] : associations) {
        const auto item = table.items.find(id);
        if (item != table.items.end()) item->second.properties = std::move(indices);
    }
    return table;
}

bool ItemInsideFile(const HeifItem& item, uint64_t fileSize, uint64_t idatSize) {
    if (item.constructionMethod > 1) return true;
    const uint64_t limit = item.constructionMethod == 0 ? fileSize : idatSize;
    return std::all_of(item.extents.begin(), item.extents.end(), [&](const HeifItem::Extent& e) {
        return e.offset <= limit && e.length <= limit - e.offset;
    });
}

const HeifProperty* FindHeifProperty(const HeifItemTable& table, const HeifItem& item,
                                     const std::string& type) {
    for (const uint32_t index : item.properties) {
        if (index == 0 || index > table.properties.size()) continue;
        const HeifProperty& property = table.properties[index - 1];
        if (property.type == type) return &property;
    }
    return nullptr;
}

std::string DescribeHeifItem(const HeifItemTable& table, uint32_t id) {
    for (const auto& [whole, item] : table.items) {
        const auto at = std::find(item.parts.begin(), item.parts.end(), id);
        if (at != item.parts.end() && item.type == "grid") {
            return "tile " + std::to_string(at - item.parts.begin() + 1) + " of " +
                   std::to_string(item.parts.size());
        }
    }
    if (id == table.primary) return "the primary image";
    const auto it = table.items.find(id);
    const std::string type = it == table.items.end() ? std::string() : it->second.type;
    if (type == "hvc1" || type == "av01" || type == "grid" || type == "iovl") {
        return "image " + std::to_string(id);
    }
    return "item " + std::to_string(id) + (type.empty() ? "" : " (" + type + ")");
}

}  // namespace velbrin
