// The checks a runner makes of ICU resource files before it hands them to ICU, on the shipped
// zone files as they are and with each kind of damage that would make ICU refuse one, or read
// past its end.

#include "ResourceFileCheck.h"

#include "CaseName.h"
#include "TemporaryDirectory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace {

using zov::checkResourceBytes;
using zov::ResourceFileCheck;
using zov::test::CaseName;

std::vector<unsigned char> shippedFile(const char* name) {
    std::ifstream file(std::string(ZOV_TEST_ZONE_FILES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

struct Damage {
    const char* name;
    std::function<void(std::vector<unsigned char>&)> damage;
    std::string problem;
};

class ResourceDamage : public testing::TestWithParam<Damage> {};

TEST_P(ResourceDamage, IsFound) {
    std::vector<unsigned char> bytes = shippedFile("zoneinfo64.res");
    ASSERT_GT(bytes.size(), 1000u);
    GetParam().damage(bytes);
    const ResourceFileCheck check = checkResourceBytes(bytes, "TZVersion");
    EXPECT_EQ(check.problem, GetParam().problem);
    EXPECT_EQ(check.rootString, GetParam().problem.empty() ? ZOV_TEST_SHIPPED_ZONES_RELEASE : "");
}

// The bundle's bytes start after the data header, whose size the first two bytes hold.
size_t headerSize(const std::vector<unsigned char>& bytes) {
    return bytes[0] | bytes[1] << 8;
}

// Where the bundle ends: the fourth index, after the root resource, counts its 32-bit words.
size_t bundleEnd(const std::vector<unsigned char>& bytes) {
    const size_t at = headerSize(bytes) + 4 * 4;
    return headerSize(bytes) +
           4 * size_t(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24);
}

INSTANTIATE_TEST_SUITE_P(
    Damages, ResourceDamage,
    testing::Values(
        Damage{"None", [](std::vector<unsigned char>&) {}, ""},
        Damage{"Empty", [](std::vector<unsigned char>& b) { b.clear(); },
               "is not an ICU data file"},
        Damage{"HeaderOnly", [](std::vector<unsigned char>& b) { b.resize(headerSize(b)); },
               "is truncated"},
        Damage{"HalfTheBundle", [](std::vector<unsigned char>& b) { b.resize(b.size() / 2); },
               "is truncated"},
        // The padding after the bundle may go, not the bundle's last byte.
        Damage{"PaddingMissing", [](std::vector<unsigned char>& b) { b.resize(bundleEnd(b)); }, ""},
        Damage{"LastByteMissing", [](std::vector<unsigned char>& b) { b.resize(bundleEnd(b) - 1); },
               "is truncated"},
        Damage{"OtherMagic", [](std::vector<unsigned char>& b) { b[3] = 0x28; },
               "is not an ICU data file"},
        Damage{"HeaderSmallerThanItsInfo", [](std::vector<unsigned char>& b) { b[0] = 8; },
               "has a broken ICU data header"},
        Damage{"BigEndian", [](std::vector<unsigned char>& b) { b[8] = 1; },
               "is not a little-endian ICU resource bundle"},
        Damage{"OtherFormat", [](std::vector<unsigned char>& b) { b[15] = 'X'; },
               "is not a little-endian ICU resource bundle"},
        Damage{"NewerFormatVersion", [](std::vector<unsigned char>& b) { b[16] = 4; },
               "has a resource format that ICU 72 does not read"},
        // The root resource's type, in its top four bits: an array.
        Damage{"RootNotATable",
               [](std::vector<unsigned char>& b) {
                   b[headerSize(b) + 3] = static_cast<unsigned char>(8 << 4);
               },
               "has no table at its root"},
        Damage{"TooFewIndexes", [](std::vector<unsigned char>& b) { b[headerSize(b) + 4] = 3; },
               "has too few indexes"}),
    CaseName());

TEST(ResourceFileCheck, ReadsOnlyTheStringAskedFor) {
    EXPECT_EQ(checkResourceBytes(shippedFile("metaZones.res")).problem, "");
    EXPECT_EQ(checkResourceBytes(shippedFile("zoneinfo64.res"), "NoSuchKey").problem,
              "has no NoSuchKey");
    // Names is an array, no string.
    EXPECT_EQ(checkResourceBytes(shippedFile("zoneinfo64.res"), "Names").problem, "has no Names");
}

TEST(ResourceFileCheck, SaysWhyAFileCannotBeChecked) {
    const zov::test::TemporaryDirectory folder;
    EXPECT_EQ(zov::checkResourceFile(folder / "missing.res").problem, "is missing");
    EXPECT_EQ(zov::checkResourceFile(folder.path()).problem, "is not a file");
    std::ofstream(folder / "short.res") << "ICU";
    EXPECT_EQ(zov::checkResourceFile(folder / "short.res").problem, "is truncated");
    EXPECT_EQ(
        zov::checkResourceFile(std::string(ZOV_TEST_ZONE_FILES) + "/zoneinfo64.res", "TZVersion")
            .rootString,
        ZOV_TEST_SHIPPED_ZONES_RELEASE);
}

} // namespace
