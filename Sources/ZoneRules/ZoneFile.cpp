/*
 * Parses a TZif file into a ZoneFile. A Reader walks the bytes front to back, readHeader checks
 * the magic, the version and the counts, and readBlock checks and converts one data block. For
 * version 1 the single 32-bit block is the result. For version 2 and later parseZoneFile skips the
 * 32-bit block, reads the second header and the 64-bit block, then reads the footer between its
 * two newlines. Every read goes through Reader::take, so a short file fails with a ZoneDataError
 * naming the part it ended in, and readZoneFile puts the path in front of each error.
 */
#include "ZoneFile.h"

#include "ZoneDataError.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace zov::zones {
namespace {

// Local time offsets within a day and a few hours of UTC, as RFC 8536 recommends (from -24:59:59
// to +25:59:59); ICU could not hold a transition into anything wider.
constexpr int32_t widestOffset = 25 * 3600 + 59 * 60 + 59;

// Reads the file's big-endian fields in order, and refuses to read past its end.
class Reader {
public:
    explicit Reader(std::span<const unsigned char> bytes) : bytes_(bytes) {}

    // at_ never passes bytes_.size(), because take checks the count before it advances, so this
    // subtraction cannot wrap.
    size_t remaining() const { return bytes_.size() - at_; }

    // The count is 64 bits wide so that a count taken from the file's 32-bit fields is compared
    // whole, never narrowed. A count past the end throws before at_ moves.
    std::span<const unsigned char> take(uint64_t count, const char* what) {
        if (count > remaining())
            throw ZoneDataError(std::string("it is truncated: it ends in the middle of its ") +
                                what);
        const std::span<const unsigned char> taken = bytes_.subspan(at_, count);
        at_ += count;
        return taken;
    }

    uint32_t u32(const char* what) {
        const std::span<const unsigned char> b = take(4, what);
        return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | uint32_t{b[3]};
    }

    // A 32-bit time is sign-extended through int32_t, so the bytes FF FF FF FF read as -1, one
    // second before 1970. A 64-bit time joins the high and low words and is read as two's
    // complement.
    int64_t time(bool wide, const char* what) {
        if (!wide)
            return static_cast<int32_t>(u32(what));
        const uint64_t high = u32(what);
        const uint64_t low = u32(what);
        return static_cast<int64_t>(high << 32 | low);
    }

    unsigned char byte(const char* what) { return take(1, what)[0]; }

private:
    std::span<const unsigned char> bytes_;
    size_t at_ = 0;
};

struct Header {
    int version;
    uint32_t isUtCount, isStdCount, leapCount, timeCount, typeCount, charCount;
};

Header readHeader(Reader& reader) {
    const std::span<const unsigned char> magic = reader.take(4, "header");
    if (std::memcmp(magic.data(), "TZif", 4) != 0)
        throw ZoneDataError("it is not a TZif file (it does not begin with \"TZif\")");
    Header header{};
    // A zero byte means version 1, and the digits '2' to '4' map to 2 to 4: for example, '3' minus
    // '0' gives 3.
    const unsigned char version = reader.byte("header");
    if (version == 0)
        header.version = 1;
    else if (version >= '2' && version <= '4')
        header.version = version - '0';
    else
        throw ZoneDataError("its TZif version is unknown");
    // The 15 reserved bytes are skipped unread.
    reader.take(15, "header");
    header.isUtCount = reader.u32("header");
    header.isStdCount = reader.u32("header");
    header.leapCount = reader.u32("header");
    header.timeCount = reader.u32("header");
    header.typeCount = reader.u32("header");
    header.charCount = reader.u32("header");
    // Without a type there is no types[0] to hold before the first transition. readBlock reads the
    // last designation byte, so at least one byte is needed. A transition's type is a single byte,
    // so it can address no more than 256 types.
    if (header.typeCount == 0)
        throw ZoneDataError("it has no local time type");
    if (header.charCount == 0)
        throw ZoneDataError("it has no time zone designations");
    if (header.typeCount > 256)
        throw ZoneDataError("it has more than 256 local time types");
    // Each indicator array has either no entries or one entry per type, so blockSize and readBlock
    // can use these counts as they stand.
    if (header.isUtCount != 0 && header.isUtCount != header.typeCount)
        throw ZoneDataError("its count of UT indicators is neither 0 nor its count of types");
    if (header.isStdCount != 0 && header.isStdCount != header.typeCount)
        throw ZoneDataError("its count of standard-time indicators is neither 0 nor its count "
                            "of types");
    return header;
}

// The size of a data block, computed wide enough that no count can overflow it.
uint64_t blockSize(const Header& header, bool wide) {
    // For example, a 32-bit block with 10 times, 3 types, 12 designation bytes and no leap seconds
    // or indicators takes 10*4 + 10 + 3*6 + 12 = 80 bytes. Each product is 64-bit, so even 2^32
    // counts cannot overflow.
    const uint64_t timeSize = wide ? 8 : 4;
    return header.timeCount * timeSize + header.timeCount + header.typeCount * uint64_t{6} +
           header.charCount + header.leapCount * (timeSize + 4) + header.isStdCount +
           header.isUtCount;
}

ZoneFile readBlock(Reader& reader, const Header& header, bool wide) {
    // The whole block is checked against the bytes left before anything is sized, so a truncated
    // file with a huge count fails here rather than at the resize below.
    if (blockSize(header, wide) > reader.remaining())
        throw ZoneDataError("it is shorter than its header says (truncated?)");
    if (header.leapCount != 0)
        throw ZoneDataError("it counts leap seconds (a file of right/), which ICU does not: use "
                            "the zone files without them");
    ZoneFile zone;
    zone.version = header.version;
    zone.transitions.resize(header.timeCount);
    // Times must rise strictly, so two transitions at the same second are rejected as well.
    for (uint32_t i = 0; i < header.timeCount; ++i) {
        zone.transitions[i].at = reader.time(wide, "transition times");
        if (i > 0 && zone.transitions[i].at <= zone.transitions[i - 1].at)
            throw ZoneDataError("its transition times are not in ascending order");
    }
    // The file holds all the times first and then one type byte per transition, in the same order.
    for (Transition& transition : zone.transitions) {
        transition.type = reader.byte("transition types");
        if (transition.type >= header.typeCount)
            throw ZoneDataError("a transition names a local time type it does not have");
    }
    std::vector<unsigned char> designationIndexes;
    for (uint32_t i = 0; i < header.typeCount; ++i) {
        // Each type takes 6 bytes: a signed 4-byte offset, a DST flag and a designation index. The
        // indexes are kept aside, because the designation bytes come only after every type.
        const int32_t utOffset = static_cast<int32_t>(reader.u32("local time types"));
        const unsigned char isDst = reader.byte("local time types");
        designationIndexes.push_back(reader.byte("local time types"));
        if (utOffset < -widestOffset || utOffset > widestOffset)
            throw ZoneDataError("a local time type is more than 26 hours from UTC");
        if (isDst > 1)
            throw ZoneDataError("a local time type's daylight saving time flag is neither 0 nor 1");
        // The abbreviation is filled in once the designation bytes have been read.
        zone.types.push_back({utOffset, isDst == 1, {}});
    }
    const std::span<const unsigned char> designations =
        reader.take(header.charCount, "time zone designations");
    // Because the last byte is NUL, any index below charCount reaches a NUL inside the span, so
    // each abbreviation ends there. For example, with "LMT\0EST\0", index 4 gives "EST".
    if (designations.back() != 0)
        throw ZoneDataError("its time zone designations do not end with a NUL character");
    for (uint32_t i = 0; i < header.typeCount; ++i) {
        if (designationIndexes[i] >= header.charCount)
            throw ZoneDataError("a local time type's designation lies outside the designations");
        zone.types[i].abbreviation =
            reinterpret_cast<const char*>(designations.data() + designationIndexes[i]);
    }
    // The standard-time and UT indicators are only checked to be 0 or 1; the ZoneFile keeps none
    // of them.
    for (uint32_t i = 0; i < header.isStdCount + header.isUtCount; ++i) {
        if (reader.byte("indicators") > 1)
            throw ZoneDataError("a standard-time or UT indicator is neither 0 nor 1");
    }
    return zone;
}

} // namespace

// A version 1 file has no footer, so any bytes after its one block are rejected.
ZoneFile parseZoneFile(std::span<const unsigned char> bytes) {
    Reader reader(bytes);
    const Header first = readHeader(reader);
    if (first.version == 1) {
        ZoneFile zone = readBlock(reader, first, false);
        if (reader.remaining() != 0)
            throw ZoneDataError("it has bytes after its data");
        return zone;
    }
    // Version 2 and later: the 32-bit block is there for old readers; the 64-bit block that
    // follows holds the whole range, then the footer.
    if (blockSize(first, false) > reader.remaining())
        throw ZoneDataError("it is shorter than its header says (truncated?)");
    // The size was checked just above, so this take only skips the 32-bit block and cannot throw.
    reader.take(blockSize(first, false), "32-bit data");
    // The 64-bit block has its own header, with counts that can differ from the first header; only
    // the versions must agree.
    const Header second = readHeader(reader);
    if (second.version != first.version)
        throw ZoneDataError("its two headers name different versions");
    ZoneFile zone = readBlock(reader, second, true);
    // The footer is a newline, then printable ASCII, then a closing newline. A footer of "\n\n"
    // leaves footer empty.
    if (reader.remaining() == 0 || reader.byte("footer") != '\n')
        throw ZoneDataError("it has no footer (truncated?)");
    for (;;) {
        if (reader.remaining() == 0)
            throw ZoneDataError("its footer does not end with a newline (truncated?)");
        const unsigned char c = reader.byte("footer");
        if (c == '\n')
            break;
        if (c < 0x20 || c > 0x7E)
            throw ZoneDataError("its footer holds a character that no TZ string holds");
        zone.footer += static_cast<char>(c);
    }
    // Nothing may follow the closing newline.
    if (reader.remaining() != 0)
        throw ZoneDataError("it has bytes after its footer");
    return zone;
}

// strerror(errno) reports why the open failed. A parse error is thrown again with the path in
// front, as "path: it is not a TZif file ...".
ZoneFile readZoneFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw ZoneDataError(path.string() + ": " + std::strerror(errno));
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    // Only a badbit, a failed read, is treated as an error here.
    if (file.bad())
        throw ZoneDataError(path.string() + ": cannot be read");
    try {
        return parseZoneFile(bytes);
    } catch (const ZoneDataError& error) {
        throw ZoneDataError(path.string() + ": " + error.what());
    }
}

} // namespace zov::zones
