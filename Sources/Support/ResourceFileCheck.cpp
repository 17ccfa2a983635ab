// Why not ICU: ICU opens a file only to keep it mapped in a cache of resource bundles for the
// life of the process, by path, where a folder replaced later would still show its old content;
// and a runner must check a folder before ICU first reads one.

#include "ResourceFileCheck.h"

#include "UniqueFd.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <sys/stat.h>

namespace zov {
namespace {

// ICU's layout of a resource bundle (uresdata.h): a root resource, then indexes.
enum : uint32_t {
    // Positions among the words after the root word, hence the reads at 1 + index.
    indexLength = 0,
    indexKeysTop = 1,
    indexBundleTop = 3,
    indexMaxTableLength = 4,
    indexAttributes = 5,
    index16BitTop = 6,
};
// A resource word's type is its top four bits, its offset the low 28.
enum : uint32_t {
    typeString = 0,
    typeTable = 2,
    typeTable32 = 4,
    typeTable16 = 5,
    typeStringV2 = 6,
};
// A bit of the attributes index.
constexpr uint32_t usesPoolBundle = 4;

// Little-endian reads within the bundle's bytes.
class Bundle {
public:
    // The bytes start after ICU's data header, at the root resource.
    explicit Bundle(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    size_t size() const { return bytes_.size(); }

    std::optional<uint32_t> word(uint64_t index) const {
        // Counts 32-bit words and refuses one not wholly inside: a 10-byte span has words 0 and 1
        // only.
        if (index >= bytes_.size() / 4)
            return std::nullopt;
        const unsigned char* p = bytes_.data() + index * 4;
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }

    // A 16-bit unit at a byte offset.
    std::optional<uint16_t> unit(uint64_t byteOffset) const {
        if (byteOffset + 2 > bytes_.size())
            return std::nullopt;
        return static_cast<uint16_t>(bytes_[byteOffset] | bytes_[byteOffset + 1] << 8);
    }

    // The NUL-terminated key at a byte offset.
    std::optional<std::string_view> key(uint64_t byteOffset) const {
        if (byteOffset >= bytes_.size())
            return std::nullopt;
        const char* start = reinterpret_cast<const char*>(bytes_.data() + byteOffset);
        // The search stops at the span's end, so a key without a NUL before it gives none.
        const void* end = std::memchr(start, 0, bytes_.size() - byteOffset);
        if (!end)
            return std::nullopt;
        return std::string_view(start, static_cast<size_t>(static_cast<const char*>(end) - start));
    }

private:
    std::span<const unsigned char> bytes_;
};

// The ASCII text of `length` 16-bit units from a byte offset.
std::optional<std::string> asciiUnits(const Bundle& bundle, uint64_t byteOffset, uint64_t length) {
    std::string text;
    for (uint64_t i = 0; i < length; ++i) {
        const std::optional<uint16_t> unit = bundle.unit(byteOffset + 2 * i);
        // Only printable ASCII, 0x20 to 0x7E, is taken; any other unit, or one past the end, fails
        // the whole string.
        if (!unit || *unit < 0x20 || *unit > 0x7E)
            return std::nullopt;
        text += static_cast<char>(*unit);
    }
    return text;
}

// The string resource `resource` as ASCII, or none.
std::optional<std::string> stringOf(const Bundle& bundle, uint32_t resource, uint64_t units16) {
    const uint32_t type = resource >> 28, offset = resource & 0x0FFFFFFF;
    if (type == typeString) {
        const std::optional<uint32_t> length = bundle.word(offset);
        // Offset 0 stands for the empty string; otherwise the offset, in words, leads to a length
        // word, and lengths above 1024 are refused to bound the work.
        if (offset == 0 || !length || *length > 1024)
            return offset == 0 ? std::optional<std::string>("") : std::nullopt;
        // The characters start one word after the length word.
        return asciiUnits(bundle, uint64_t{offset} * 4 + 4, *length);
    }
    if (type != typeStringV2)
        return std::nullopt;
    // Version-2 offsets count 16-bit units from units16, the start of the 16-bit area.
    const uint64_t at = units16 + uint64_t{offset} * 2;
    const std::optional<uint16_t> first = bundle.unit(at);
    if (!first)
        return std::nullopt;
    // A first unit outside 0xDC00 to 0xDFFF is already a character of a NUL-ended string, whose
    // units are counted up to the NUL, failing after 1024 or at the end.
    if (*first < 0xDC00 || *first > 0xDFFF) {
        uint64_t length = 0;
        for (std::optional<uint16_t> unit = first; unit && *unit != 0;
             unit = bundle.unit(at + 2 * ++length)) {
            if (length > 1024)
                return std::nullopt;
        }
        return asciiUnits(bundle, at, length);
    }
    // From 0xDC00 to 0xDFEE the low 10 bits are the length and the characters follow: 0xDC05 means
    // five units from two bytes on.
    if (*first < 0xDFEF)
        return asciiUnits(bundle, at + 2, *first & 0x3FF);
    return std::nullopt; // a longer string than any release name
}

// The root table's member `key`, as a resource, or none.
std::optional<uint32_t> rootMember(const Bundle& bundle, uint32_t root, uint64_t units16,
                                   std::string_view key) {
    const uint32_t type = root >> 28, offset = root & 0x0FFFFFFF;
    if (type == typeTable) {
        // A 16-bit count, the count's 16-bit key offsets, padding to a word boundary, then the
        // count's 32-bit resources.
        const std::optional<uint16_t> count = bundle.unit(uint64_t{offset} * 4);
        if (!count)
            return std::nullopt;
        const uint64_t keys = uint64_t{offset} * 4 + 2;
        // Padding is needed only for an even count: with count 2 or 3 the resources both start 8
        // bytes in.
        const uint64_t items = keys + uint64_t{*count} * 2 + ((~*count) & 1) * 2;
        for (uint64_t i = 0; i < *count; ++i) {
            const std::optional<uint16_t> keyOffset = bundle.unit(keys + 2 * i);
            if (keyOffset && bundle.key(*keyOffset) == key)
                return bundle.word(items / 4 + i);
        }
    } else if (type == typeTable32) {
        // All in words from the offset: count, keys, then resources.
        const std::optional<uint32_t> count = bundle.word(offset);
        for (uint64_t i = 0; count && i < *count; ++i) {
            const std::optional<uint32_t> keyOffset = bundle.word(uint64_t{offset} + 1 + i);
            if (keyOffset && bundle.key(*keyOffset) == key)
                return bundle.word(uint64_t{offset} + 1 + *count + i);
        }
    } else if (type == typeTable16) {
        // In the 16-bit area: count, keys, then 16-bit items, each rebuilt as a version-2 string
        // resource for stringOf.
        const uint64_t at = units16 + uint64_t{offset} * 2;
        const std::optional<uint16_t> count = bundle.unit(at);
        for (uint64_t i = 0; count && i < *count; ++i) {
            const std::optional<uint16_t> keyOffset = bundle.unit(at + 2 + 2 * i);
            if (keyOffset && bundle.key(*keyOffset) == key) {
                const std::optional<uint16_t> item = bundle.unit(at + 2 + 2 * (*count + i));
                if (item)
                    return typeStringV2 << 28 | *item;
            }
        }
    }
    return std::nullopt;
}

} // namespace

ResourceFileCheck checkResourceBytes(std::span<const unsigned char> bytes, const char* key) {
    // ICU's data header: its size, the magic bytes, then the data's description.
    if (bytes.size() < 24 || bytes[2] != 0xDA || bytes[3] != 0x27)
        return {"is not an ICU data file", {}};
    // Both sizes are 16-bit little-endian; the header must hold its first four bytes and the
    // description, be a multiple of four and lie within the bytes.
    const size_t headerSize = bytes[0] | bytes[1] << 8;
    const size_t infoSize = bytes[4] | bytes[5] << 8;
    if (infoSize < 20 || headerSize < 4 + infoSize || headerSize % 4 != 0 ||
        headerSize > bytes.size())
        return {"has a broken ICU data header", {}};
    // Little-endian, ASCII, 16-bit characters, "ResB" of format 1 to 3: what ICU 72 reads.
    if (bytes[8] != 0 || bytes[9] != 0 || bytes[10] != 2 || std::memcmp(&bytes[12], "ResB", 4) != 0)
        return {"is not a little-endian ICU resource bundle", {}};
    // The first byte of the format version.
    if (bytes[16] < 1 || bytes[16] > 3)
        return {"has a resource format that ICU 72 does not read", {}};
    const Bundle bundle(bytes.subspan(headerSize));
    const std::optional<uint32_t> root = bundle.word(0);
    // Word 1 is index 0, whose low byte is the number of indexes.
    const std::optional<uint32_t> lengthWord = bundle.word(1 + indexLength);
    if (!root || !lengthWord)
        return {"is truncated", {}};
    const uint32_t rootType = *root >> 28;
    if (rootType != typeTable && rootType != typeTable32 && rootType != typeTable16)
        return {"has no table at its root", {}};
    const uint32_t indexes = *lengthWord & 0xFF;
    // Every index up to indexMaxTableLength must be there.
    if (indexes <= indexMaxTableLength)
        return {"has too few indexes", {}};
    const std::optional<uint32_t> bundleTop = bundle.word(1 + indexBundleTop);
    const std::optional<uint32_t> keysTop = bundle.word(1 + indexKeysTop);
    // The index words and the whole bundle up to bundleTop words must lie within the bytes, which
    // is the extent ICU relies on.
    if (!bundleTop || !keysTop || bundle.size() < (uint64_t{1} + indexes) * 4 ||
        bundle.size() < uint64_t{*bundleTop} * 4)
        return {"is truncated", {}};
    // The attributes index exists only with more than indexAttributes indexes.
    if (indexes > indexAttributes) {
        const std::optional<uint32_t> attributes = bundle.word(1 + indexAttributes);
        if (!attributes || (*attributes & usesPoolBundle))
            return {"relies on a pool bundle", {}};
    }
    ResourceFileCheck check;
    // Without a key the structural checks are the whole result, with problem left empty.
    if (!key)
        return check;
    // The 16-bit area starts where the keys end, at keysTop words; with too few indexes it is put
    // at the bundle's end, so every 16-bit read fails.
    const uint64_t units16 = indexes > index16BitTop ? uint64_t{*keysTop} * 4 : bundle.size();
    const std::optional<uint32_t> member = rootMember(bundle, *root, units16, key);
    const std::optional<std::string> text =
        member ? stringOf(bundle, *member, units16) : std::nullopt;
    // A member that is missing, of another type, not ASCII or empty reads as "has no" and the key.
    if (!text || text->empty())
        return {std::string("has no ") + key, {}};
    check.rootString = *text;
    return check;
}

ResourceFileCheck checkResourceFile(const std::filesystem::path& path, const char* key) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    // errno is read from whichever call failed, open or fstat.
    if (!fd || ::fstat(fd.get(), &status) != 0)
        return {errno == ENOENT ? "is missing"
                                : std::string("cannot be read (") + std::strerror(errno) + ")",
                {}};
    if (!S_ISREG(status.st_mode))
        return {"is not a file", {}};
    // Too short for a data header, and kept from mapping zero bytes, which mmap refuses.
    if (status.st_size < 24)
        return {"is truncated", {}};
    const size_t size = static_cast<size_t>(status.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapped == MAP_FAILED)
        return {std::string("cannot be read (") + std::strerror(errno) + ")", {}};
    // The result holds std::string copies, so nothing points into the mapping after it is
    // unmapped.
    ResourceFileCheck check =
        checkResourceBytes(std::span(static_cast<const unsigned char*>(mapped), size), key);
    ::munmap(mapped, size);
    return check;
}

} // namespace zov
