// zov-update-zones on tz databases made for the test with zic: ICU's offsets from the zone files
// it makes are the C library's from the compiled files, for zones of every kind the conversion
// meets, from fat files (transitions to 2037) and slim ones (transitions until the rule takes
// over); a new zone and a new link get canonical names, a BCP 47 type and metazones; a zone that
// moves to another standard offset changes metazone there.

#include "CaseName.h"
#include "IcuChild.h"
#include "TemporaryDirectory.h"
#include "ZoneDatabase.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>
#include <unicode/tznames.h>
#include <unicode/ucal.h>
#include <unicode/uenum.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zov::test {
namespace {

// Zones of every kind, in tzdata.zi's form, and the golden zones of the metazones they take.
constexpr const char* rules = R"(R U 1967 2006 - O lastSu 2 0 S
R U 1967 1986 - Ap lastSu 2 1 D
R U 1987 2006 - Ap Su>=1 2 1 D
R U 2007 ma - Mar Su>=8 2 1 D
R U 2007 ma - N Su>=1 2 0 S
R E 1981 ma - Mar lastSu 1u 0 IST
R E 1996 ma - O lastSu 1u -1 GMT
R J 2013 ma - Mar F>=23 2 1 D
R J 2013 ma - O lastSu 2 0 S
R N 2023 ma - Mar lastSu 1u 1 -
R N 2023 ma - O lastSu 1u 0 -
R A 2008 ma - Ap Su>=1 2s 0 S
R A 2008 ma - O Su>=1 2s 1 D
R X 2020 ma - Mar lastSu 25 1 -
R X 2020 ma - O lastSu 2 0 -
Z Test/Forever -5 U E%sT
Z Test/Abolish -6 U C%sT 2022 O 30 2
-6 - CST
Z Test/StdChange 1 - +01 2020 Mar 29 1u
2 - +02
Z Test/Negative 1 E IST/GMT
Z Test/LateRule 2 J I%sT
Z Test/NegativeTime -2 N -02/-01
Z Test/South 10 A AE%sT
Z Test/Explicit 3 X +03/+04
Z Test/Newtown 5:30 - +0530
L Test/Newtown Test/Newlink
Z Test/Pacific -8 U P%sT
Z America/Vancouver -8 U P%sT 2026 N 1 2
-7 - MST
L America/Vancouver Test/Vancouver
Z America/Los_Angeles -8 U P%sT
Z America/Denver -7 U M%sT
Z Asia/Kolkata 5:30 - IST
L Asia/Kolkata Asia/Calcutta
)";

constexpr const char* zoneTab = "IN\t+2232+08822\tTest/Newtown\n"
                                "US\t+3403-11814\tTest/Pacific\n"
                                "CA\t+4916-12307\tAmerica/Vancouver\n";

const std::vector<std::string> zoneNames = {
    "Test/Forever",      "Test/Abolish",      "Test/StdChange", "Test/Negative", "Test/LateRule",
    "Test/NegativeTime", "Test/South",        "Test/Explicit",  "Test/Newtown",  "Test/Newlink",
    "Test/Pacific",      "America/Vancouver", "Test/Vancouver"};

// A tz database of `bloat` and the zone files made from it.
struct Made {
    TemporaryDirectory folder;
    std::string zoneinfo = folder / "zoneinfo";
    std::string zoneFiles = folder / "icu-tz";
    UpdateRun run;

    explicit Made(const std::string& bloat) {
        makeZoneDatabase(zoneinfo, {"2099a", rules, zoneTab, bloat});
        run = runUpdateZones(ZOV_TEST_UPDATE_ZONES, {"--zoneinfo", zoneinfo, "--output", zoneFiles,
                                                     "--base", ZOV_TEST_ZONE_FILES});
    }
};

std::string utf8(const UChar* text, int32_t length) {
    std::string result;
    for (int32_t i = 0; i < length; ++i)
        result += text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
    return result;
}

long libraryOffset(time_t at) {
    tm local{};
    localtime_r(&at, &local);
    return local.tm_gmtoff;
}

// In the child: where ICU's offsets for each zone differ from the C library's reading the
// compiled file, from 1960 to 2200: every 13 hours to 2040, every 5 days and 7 hours after, and
// the last second before and the first after each change the C library makes.
std::string offsetMismatches(const std::string& zoneinfo) {
    std::string found;
    for (const std::string& zone : zoneNames) {
        ::setenv("TZ", (zoneinfo + "/" + zone).c_str(), 1);
        ::tzset();
        std::u16string id(zone.begin(), zone.end());
        UErrorCode status = U_ZERO_ERROR;
        UCalendar* calendar = ucal_open(reinterpret_cast<const UChar*>(id.c_str()), -1, "en",
                                        UCAL_GREGORIAN, &status);
        const auto icuOffset = [&](time_t at) {
            UErrorCode error = U_ZERO_ERROR;
            ucal_setMillis(calendar, static_cast<double>(at) * 1000, &error);
            return (ucal_get(calendar, UCAL_ZONE_OFFSET, &error) +
                    ucal_get(calendar, UCAL_DST_OFFSET, &error)) /
                   1000L;
        };
        int mismatches = 0;
        const auto compare = [&](time_t at) {
            const long expected = libraryOffset(at), icu = icuOffset(at);
            if (expected != icu && ++mismatches <= 3)
                found += zone + " at " + utcText(at) + ": the C library gives " +
                         std::to_string(expected) + ", ICU " + std::to_string(icu) + "\n";
        };
        const time_t from = -315619200, dense = 2208988800, until = 7258118400;
        long offset = libraryOffset(from);
        for (time_t at = from; at < until; at += at < dense ? 13 * 3600 : (5 * 24 + 7) * 3600) {
            compare(at);
            const long next = libraryOffset(at);
            if (next != offset) {
                time_t before = at - (at <= dense ? 13 * 3600 : (5 * 24 + 7) * 3600), after = at;
                while (after - before > 1) {
                    const time_t middle = before + (after - before) / 2;
                    (libraryOffset(middle) == offset ? before : after) = middle;
                }
                compare(before);
                compare(after);
            }
            offset = next;
        }
        ucal_close(calendar);
    }
    return found;
}

class ZoneUpdate : public ::testing::TestWithParam<const char*> {};

TEST_P(ZoneUpdate, GivesICUTheCLibrarysOffsets) {
    const Made made(GetParam());
    ASSERT_TRUE(made.run.succeeded()) << made.run.errors;
    EXPECT_NE(made.run.output.find("tz 2099a"), std::string::npos) << made.run.output;
    const IcuChildRun child =
        runWithZoneFiles(made.zoneFiles, [&] { return offsetMismatches(made.zoneinfo); });
    ASSERT_TRUE(child.exitedCleanly());
    EXPECT_EQ(child.output, "");
}

INSTANTIATE_TEST_SUITE_P(Bloat, ZoneUpdate, ::testing::Values("fat", "slim"),
                         [](const auto& bloat) { return std::string(bloat.param); });

// In the child: one line per answer about names.
std::string nameAnswers() {
    std::ostringstream answers;
    UErrorCode status = U_ZERO_ERROR;
    const char* release = ucal_getTZDataVersion(&status);
    answers << "release " << (U_SUCCESS(status) ? release : u_errorName(status)) << '\n';
    for (const char16_t* name : {u"Test/Newlink", u"Test/Newtown", u"Test/Vancouver"}) {
        UChar canonical[64];
        UBool isSystem = false;
        status = U_ZERO_ERROR;
        const int32_t length = ucal_getCanonicalTimeZoneID(reinterpret_cast<const UChar*>(name), -1,
                                                           canonical, 64, &isSystem, &status);
        answers << "canonical " << (U_SUCCESS(status) ? utf8(canonical, length) : "none")
                << (isSystem ? "" : " (no system zone)") << '\n';
    }
    for (const char* name : {"Test/Newtown", "Test/Newlink"}) {
        const char* type = uloc_toUnicodeLocaleType("timezone", name);
        answers << "type " << (type ? type : "none") << '\n';
    }
    status = U_ZERO_ERROR;
    UEnumeration* zones =
        ucal_openTimeZoneIDEnumeration(UCAL_ZONE_TYPE_CANONICAL, nullptr, nullptr, &status);
    bool newtown = false, newlink = false, shipped = false;
    while (const char* zone = uenum_next(zones, nullptr, &status)) {
        newtown |= std::string(zone) == "Test/Newtown";
        newlink |= std::string(zone) == "Test/Newlink";
        shipped |= std::string(zone) == "Asia/Tokyo"; // a zone only the shipped files have
    }
    uenum_close(zones);
    answers << "listed " << newtown << newlink << shipped << '\n';
    // Daylight saving time in January and July 2030: in summer only, even where tz counts
    // winter as a negative saving.
    for (const char16_t* name : {u"Test/Negative", u"Test/South", u"Test/Abolish"}) {
        status = U_ZERO_ERROR;
        UCalendar* calendar =
            ucal_open(reinterpret_cast<const UChar*>(name), -1, "en", UCAL_GREGORIAN, &status);
        answers << "saving";
        for (const double at : {1894665600000.0, 1910390400000.0}) {
            ucal_setMillis(calendar, at, &status);
            answers << ' ' << ucal_get(calendar, UCAL_DST_OFFSET, &status) / 1000;
        }
        answers << '\n';
        ucal_close(calendar);
    }
    return answers.str();
}

TEST(ZoneUpdateNames, MakeTheNewZoneCanonicalAndTheNewLinkItsAlias) {
    const Made made("fat");
    ASSERT_TRUE(made.run.succeeded()) << made.run.errors;
    const IcuChildRun child = runWithZoneFiles(made.zoneFiles, nameAnswers);
    ASSERT_TRUE(child.exitedCleanly());
    EXPECT_EQ(child.output, "release 2099a\n"
                            "canonical Test/Newtown\n"
                            "canonical Test/Newtown\n"
                            // CLDR's canonical name for Vancouver is itself.
                            "canonical America/Vancouver\n"
                            // India's code and the city's first letters.
                            "type innew\n"
                            "type innew\n"
                            // The shipped files' zones stay, though the test's tzdata lacks them.
                            "listed 101\n"
                            "saving 0 3600\n"
                            "saving 3600 0\n"
                            "saving 0 0\n");
}

// In the child: the metazone of each zone at each instant, and the long standard name.
std::string metazoneAnswers() {
    std::ostringstream answers;
    UErrorCode status = U_ZERO_ERROR;
    const std::unique_ptr<icu::TimeZoneNames> names(
        icu::TimeZoneNames::createInstance(icu::Locale::getEnglish(), status));
    struct Question {
        const char* zone;
        double at; // milliseconds
    };
    for (const Question& question : {Question{"Test/Pacific", 1893456000000.0},      // 2030-01-01
                                     Question{"America/Vancouver", 1780272000000.0}, // 2026-06-01
                                     Question{"America/Vancouver", 1798761600000.0}, // 2027-01-01
                                     Question{"Test/Newtown", 1893456000000.0}}) {
        icu::UnicodeString metazone, name;
        names->getMetaZoneID(icu::UnicodeString(question.zone), question.at, metazone);
        names->getDisplayName(icu::UnicodeString(question.zone), UTZNM_LONG_STANDARD, question.at,
                              name);
        std::string metazoneText, nameText;
        metazone.toUTF8String(metazoneText);
        name.toUTF8String(nameText);
        answers << question.zone << ": " << (metazoneText.empty() ? "none" : metazoneText) << ", "
                << (nameText.empty() ? "no name" : nameText) << '\n';
    }
    return answers.str();
}

TEST(ZoneUpdateMetazones, FollowTheRawOffsetOfTheirGoldenZone) {
    const Made made("fat");
    ASSERT_TRUE(made.run.succeeded()) << made.run.errors;
    const IcuChildRun child = runWithZoneFiles(made.zoneFiles, metazoneAnswers);
    ASSERT_TRUE(child.exitedCleanly());
    EXPECT_EQ(child.output,
              // A new zone with Los Angeles's offsets and daylight saving time.
              "Test/Pacific: America_Pacific, Pacific Standard Time\n"
              // Vancouver keeps its metazone until it moves to UTC-7 in November 2026, then
              // takes the metazone of UTC-7 that lists Canada.
              "America/Vancouver: America_Pacific, Pacific Standard Time\n"
              "America/Vancouver: America_Mountain, Mountain Standard Time\n"
              // India's offset: the metazone India.
              "Test/Newtown: India, India Standard Time\n");
}

} // namespace
} // namespace zov::test
