#include "BmpCheck.h"

#include <algorithm>
#include <cstdint>

namespace zov::docktile {

namespace {

// In the file header, where the pixels start; after it, the information header's size. Both
// little-endian.
constexpr std::size_t pixelsOffsetOffset = 10;
constexpr std::size_t headerSizeOffset = 14;
// The information headers of the format's versions: OS/2 1.x (12), OS/2 2.x (16 or 64), Windows
// 3.x (40), its extensions with colour masks (52, 56), and versions 4 (108) and 5 (124).
constexpr std::uint32_t knownHeaderSizes[] = {12, 16, 40, 52, 56, 64, 108, 124};
// In the information headers of 40 bytes and more: the number of colours in the palette, whose
// entries take four bytes each and come before the pixels.
constexpr std::size_t coloursUsedOffset = headerSizeOffset + 32;
constexpr std::uint64_t paletteEntryBytes = 4;

} // namespace

bool hasBmpSignature(std::string_view bytes) {
    return bytes.starts_with("BM");
}

bool hasSoundBmpHeaders(std::string_view bytes) {
    if (bytes.size() < headerSizeOffset + 4)
        return false;
    const auto word = [&](std::size_t offset) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<unsigned char>(bytes[offset + i]);
        return value;
    };
    const std::uint32_t headerSize = word(headerSizeOffset);
    if (std::find(std::begin(knownHeaderSizes), std::end(knownHeaderSizes), headerSize) ==
        std::end(knownHeaderSizes))
        return false;
    const std::uint32_t pixelsOffset = word(pixelsOffsetOffset);
    if (pixelsOffset > bytes.size())
        return false;
    if (headerSize < 40)
        return true;
    // The loader sizes the palette from the count alone, in 32 bits: a count of 2^30 and more
    // wraps around to an allocation of anything up to 4 GiB.
    return bytes.size() >= coloursUsedOffset + 4 &&
           word(coloursUsedOffset) * paletteEntryBytes <= pixelsOffset;
}

} // namespace zov::docktile
