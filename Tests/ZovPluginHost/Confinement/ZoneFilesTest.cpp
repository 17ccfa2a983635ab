// The runtime's time-zone files: every runner points ICU at them and opens all four before it
// confines itself, since it can open no file afterwards. ICU would then fall back to its built-in
// data without a word, so each test asks for something that the files answer differently from
// the built-in data, for zones that nothing touched before the confinement. A runner prefers the
// files made from the machine's tz database to the shipped ones while all four are sound, and
// the host library reports which it reads and why.

#include "CaseName.h"
#include "ConfinedChild.h"
#include "RunnerHarness.h"
#include "ScopedEnvironment.h"
#include "TemporaryDirectory.h"
#include "ZoneDatabase.h"

#include <unicode/ucal.h>
#include <unicode/uloc.h>
#include <unicode/ustring.h>

#include "Utf.h"

#include <zov/ZoneData.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace zov::test {
namespace {

// The zone files in the build tree, where an installation puts them: the shipped ones and the
// ones made from the machine's tz database, which runners prefer.
const std::string zoneFilesFolder = ZOV_TEST_ZONE_FILES;
const std::string generatedZoneFilesFolder = ZOV_TEST_GENERATED_ZONE_FILES;

std::string fromIcu(const UChar* text, int32_t length) {
    return utf16ToUtf8(
        std::u16string_view(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length)));
}

// One answer from each of the four zone files, through ICU's C API, on a line of its own. Each
// one differs between the runtime's files and ICU's built-in data.
std::vector<std::string> zoneFileAnswers() {
    std::vector<std::string> answers;
    // zoneinfo64: the rules, and the tz release they come from.
    UErrorCode status = U_ZERO_ERROR;
    const char* release = ucal_getTZDataVersion(&status);
    answers.push_back(U_SUCCESS(status) ? release : u_errorName(status));
    // timezoneTypes: the BCP 47 type of a zone that ICU's own data does not know.
    const char* type = uloc_toUnicodeLocaleType("timezone", "America/Ciudad_Juarez");
    answers.push_back(type ? type : "no type");
    // metaZones: a zone whose metazone has changed, which names the zone.
    std::array<UChar, 128> text{};
    status = U_ZERO_ERROR;
    UCalendar* calendar = ucal_open(u"Asia/Almaty", -1, "en", UCAL_GREGORIAN, &status);
    ucal_setMillis(calendar, 1736942400000.0, &status); // 2025-01-15T12:00:00Z
    int32_t length = ucal_getTimeZoneDisplayName(calendar, UCAL_STANDARD, "en", text.data(),
                                                 text.size(), &status);
    ucal_close(calendar);
    answers.push_back(U_SUCCESS(status) ? fromIcu(text.data(), length) : u_errorName(status));
    // windowsZones: the zone that a Windows zone name stands for.
    status = U_ZERO_ERROR;
    length = ucal_getTimeZoneIDForWindowsID(u"Central Asia Standard Time", -1, nullptr, text.data(),
                                            text.size(), &status);
    answers.push_back(U_SUCCESS(status) ? fromIcu(text.data(), length) : u_errorName(status));
    return answers;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

const ContextStep sayZoneFileAnswers = [](engine::Context&) {
    for (const std::string& answer : zoneFileAnswers())
        say(answer + "\n");
};

TEST(ZoneFiles, AreAllFourLoadedBeforeTheConfinement) {
    const ChildRun builtIn = runUnconfined(sayZoneFileAnswers);
    ScopedEnvironment folder("ICU_TIMEZONE_FILES_DIR", zoneFilesFolder);
    const ChildRun unconfined = runUnconfined(sayZoneFileAnswers);
    const ChildRun confined = runConfined(sayZoneFileAnswers);
    ASSERT_TRUE(builtIn.exitedCleanly()) << builtIn;
    ASSERT_TRUE(unconfined.exitedCleanly()) << unconfined;
    ASSERT_TRUE(confined.exitedCleanly()) << confined;

    const std::vector<std::string> files = linesOf(unconfined.output);
    const std::vector<std::string> builtInData = linesOf(builtIn.output);
    const std::vector<std::string> underConfinement = linesOf(confined.output);
    const std::vector<std::string> fileNames = {"zoneinfo64", "timezoneTypes", "metaZones",
                                                "windowsZones"};
    ASSERT_EQ(files.size(), fileNames.size()) << unconfined;
    ASSERT_EQ(builtInData.size(), fileNames.size()) << builtIn;
    ASSERT_EQ(underConfinement.size(), fileNames.size()) << confined;
    for (size_t i = 0; i < fileNames.size(); ++i) {
        // Otherwise the answer could not tell the files from the built-in data.
        EXPECT_NE(files[i], builtInData[i]) << fileNames[i];
        EXPECT_EQ(underConfinement[i], files[i]) << fileNames[i];
    }
}

// Zone names, canonical names and the list of zones, for zones that the runner's warm-up never
// touches, in two languages: each depends on the zone rules, the metazones or the canonical names.
constexpr const char* zoneNames = R"js((() => {
    const at = Date.UTC(2025, 0, 15, 12);
    const zones = ['America/Ciudad_Juarez', 'America/Coyhaique', 'Asia/Almaty', 'America/Nuuk',
                   'Europe/Kyiv', 'Asia/Calcutta', 'US/Pacific', 'Etc/GMT+5'];
    const styles = ['long', 'short', 'longGeneric', 'shortGeneric', 'longOffset'];
    const result = {zones: Intl.supportedValuesOf('timeZone')};
    for (const zone of zones) {
        try {
            const names = styles.flatMap((style) => ['en-US', 'de-DE'].map((locale) =>
                new Intl.DateTimeFormat(locale, {timeZone: zone, timeZoneName: style})
                    .formatToParts(at).find((part) => part.type === 'timeZoneName').value));
            const canonical = new Intl.DateTimeFormat('en-US', {timeZone: zone.toLowerCase()})
                .resolvedOptions().timeZone;
            result[zone] = [canonical, ...names];
        } catch (error) {
            result[zone] = String(error);
        }
    }
    return result;
})())js";

// The JSON text of `zoneNames` from a plain, unconfined engine, with the zone files that the
// environment names (none: ICU's built-in data).
std::string unconfinedZoneNames() {
    const ChildRun run = runUnconfined([](engine::Context& context) {
        say(evaluateToString(context, std::string("JSON.stringify(") + zoneNames + ")"));
    });
    EXPECT_TRUE(run.exitedCleanly()) << run;
    return run.output;
}

TEST(ZoneFiles, GiveTheRunnersPluginsTheNamesOfTheUnconfinedEngine) {
    const std::string builtIn = unconfinedZoneNames();
    std::string expected;
    {
        ScopedEnvironment folder("ICU_TIMEZONE_FILES_DIR", generatedZoneFilesFolder);
        expected = unconfinedZoneNames();
    }
    ASSERT_NE(expected, builtIn);
    // The runner finds the files beside it by itself.
    ScopedEnvironment unset("ICU_TIMEZONE_FILES_DIR", std::nullopt);
    const Outcome outcome = runPlugin(method(std::string("return ") + zoneNames + ";"), "m");
    ASSERT_TRUE(outcome.succeeded()) << outcome.message;
    EXPECT_EQ(outcome.json, expected);
    // Zones that tz releases after ICU's own data brought, and their names.
    EXPECT_NE(outcome.json.find(R"("America/Coyhaique")"), std::string::npos);
    EXPECT_NE(outcome.json.find(R"(["America/Ciudad_Juarez","Mountain Standard Time",)"),
              std::string::npos)
        << outcome.json;
}

// The offset of Mexico City in July 2025, which changed after ICU's built-in data was made: the
// text after "GMT" in the zone's long offset.
std::string mexicoCityOffset() {
    const Outcome outcome = runPlugin(method("return new Intl.DateTimeFormat('en-US', {timeZone: "
                                             "'America/Mexico_City', timeZoneName: 'longOffset'})"
                                             ".format(Date.UTC(2025, 6, 1)).split('GMT')[1];"),
                                      "m");
    EXPECT_TRUE(outcome.succeeded()) << outcome.message;
    return outcome.json;
}

struct FolderCase {
    const char* name;
    std::optional<std::string> folder; // ICU_TIMEZONE_FILES_DIR in the host's environment
    std::string offset;
};

class HostsZoneFiles : public ::testing::TestWithParam<FolderCase> {};

TEST_P(HostsZoneFiles, DecideWhichFilesTheRunnerReads) {
    ScopedEnvironment folder("ICU_TIMEZONE_FILES_DIR", GetParam().folder);
    EXPECT_EQ(mexicoCityOffset(), GetParam().offset);
}

INSTANTIATE_TEST_SUITE_P(
    Folders, HostsZoneFiles,
    ::testing::Values(FolderCase{"None", std::nullopt, R"("-06:00")"},
                      FolderCase{"EmptyIsNone", "", R"("-06:00")"},
                      FolderCase{"TheRuntimesOwn", zoneFilesFolder, R"("-06:00")"},
                      // A folder of the host's is kept, even one without files: ICU then
                      // reads its built-in data, from before Mexico ended daylight saving time.
                      FolderCase{"AnotherFolder", "/nonexistent/zone/files", R"("-05:00")"}),
    CaseName());

TEST(ZoneFiles, ARunnerWithoutThemUsesIcusOwnData) {
    // A copy of the runner in a folder of its own, with no data beside it.
    char folderName[] = "/tmp/zov-runner-XXXXXX";
    ASSERT_NE(::mkdtemp(folderName), nullptr);
    const std::filesystem::path runner = std::filesystem::path(folderName) / "ZovPluginHost";
    std::filesystem::copy_file(client::defaultRunnerPath(), runner);
    ScopedEnvironment unset("ICU_TIMEZONE_FILES_DIR", std::nullopt);
    const Outcome outcome =
        callRunner(client::requestLine(method("return new Intl.DateTimeFormat('en-US', {timeZone: "
                                              "'America/Mexico_City', timeZoneName: 'longOffset'})"
                                              ".format(Date.UTC(2025, 6, 1));"),
                                       "m"),
                   options(), {{runner.string()}});
    std::filesystem::remove_all(folderName);
    expectWellFormed(outcome);
    ASSERT_TRUE(outcome.succeeded()) << outcome.message;
    EXPECT_EQ(outcome.json, R"("6/30/2025, GMT-05:00")");
}

// --- The choice between the generated files and the shipped ones

namespace fs = std::filesystem;

// A runner installed in a prefix of the test's own, with the shipped zone files and zone files
// made from a tz database of the test's whose zone Test/Marker no other data has.
struct InstalledRunner {
    TemporaryDirectory root;
    // Deep enough that the data folders, which lie relative to the runner's, stay inside.
    fs::path runnerFolder = fs::path(root / "a/b/c") / ZOV_TEST_RUNNER_DIR;
    fs::path runner = runnerFolder / "ZovPluginHost";
    fs::path generated = (runnerFolder / ZOV_TEST_RUNNER_TO_GENERATED_ZONES).lexically_normal();
    fs::path shipped = (runnerFolder / ZOV_TEST_RUNNER_TO_SHIPPED_ZONES).lexically_normal();
    std::string zoneinfo = root / "zoneinfo";

    InstalledRunner() {
        fs::create_directories(runnerFolder);
        fs::copy_file(client::defaultRunnerPath(), runner);
        fs::create_directories(shipped);
        for (const fs::directory_entry& file : fs::directory_iterator(zoneFilesFolder))
            fs::copy_file(file.path(), shipped / file.path().filename());
        makeZoneDatabase(zoneinfo, {"2099a", "Z Test/Marker 3:33 - +0333\n", "", "fat"});
        const UpdateRun run =
            runUpdateZones(ZOV_TEST_UPDATE_ZONES, {"--zoneinfo", zoneinfo, "--output",
                                                   generated.string(), "--base", shipped.string()});
        EXPECT_TRUE(run.succeeded()) << run.errors;
    }

    // What a plugin of the runner sees of Test/Marker at the epoch: its offset, or "unknown".
    std::string marker() const {
        const Outcome outcome = callRunner(
            client::requestLine(method("try {\n"
                                       "  return new Intl.DateTimeFormat('en-US', {timeZone: "
                                       "'Test/Marker', timeZoneName: 'longOffset'}).format(0);\n"
                                       "} catch (error) { return 'unknown'; }"),
                                "m"),
            options(), {{runner.string()}});
        EXPECT_TRUE(outcome.succeeded()) << outcome.message;
        return outcome.json;
    }
};

void truncateToHalf(const fs::path& file) {
    fs::resize_file(file, fs::file_size(file) / 2);
}

struct GeneratedCase {
    const char* name;
    std::function<void(const InstalledRunner&)> change;
    bool usesGenerated;  // whether plugins see Test/Marker
    bool fromTheMachine; // runnerZoneData().generated
    const char* reason;  // what runnerZoneData().reason holds
};

class GeneratedZoneFiles : public ::testing::TestWithParam<GeneratedCase> {};

TEST_P(GeneratedZoneFiles, AreUsedOnlyWhenSoundAndTheReportSaysWhy) {
    const GeneratedCase& test = GetParam();
    ScopedEnvironment unset("ICU_TIMEZONE_FILES_DIR", std::nullopt);
    const InstalledRunner installed;
    test.change(installed);

    EXPECT_EQ(installed.marker(), test.usesGenerated ? R"("1/1/1970, GMT+03:33")" : R"("unknown")");
    const client::ZoneData data = client::runnerZoneData({{installed.runner.string()}});
    EXPECT_EQ(data.folder, (test.usesGenerated ? installed.generated : installed.shipped).string());
    EXPECT_EQ(data.release, test.usesGenerated ? "2099a" : ZOV_TEST_SHIPPED_ZONES_RELEASE);
    EXPECT_EQ(data.generated, test.fromTheMachine);
    EXPECT_NE(data.reason.find(test.reason), std::string::npos) << data.reason;
    EXPECT_EQ(data.reason.empty(), test.fromTheMachine) << data.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Folders, GeneratedZoneFiles,
    ::testing::Values(
        GeneratedCase{"Sound", [](const InstalledRunner&) {}, true, true, ""},
        GeneratedCase{"Missing",
                      [](const InstalledRunner& installed) { fs::remove_all(installed.generated); },
                      false, false, "zoneinfo64.res is missing"},
        GeneratedCase{"WithoutOneFile",
                      [](const InstalledRunner& installed) {
                          fs::remove(installed.generated / "metaZones.res");
                      },
                      false, false, "metaZones.res is missing"},
        GeneratedCase{"Truncated",
                      [](const InstalledRunner& installed) {
                          truncateToHalf(installed.generated / "zoneinfo64.res");
                      },
                      false, false, "zoneinfo64.res is truncated"},
        GeneratedCase{"NotResourceFiles",
                      [](const InstalledRunner& installed) {
                          std::ofstream(installed.generated / "timezoneTypes.res")
                              << "no resource bundle, but long enough to hold a header";
                      },
                      false, false, "timezoneTypes.res is not an ICU data file"},
        // The machine's tzdata has moved on and the files were not made again: still the
        // newest rules the runner has, and the report says so.
        GeneratedCase{"MadeFromAnOlderRelease",
                      [](const InstalledRunner& installed) {
                          std::ofstream(installed.zoneinfo + "/tzdata.zi")
                              << "# version 2099b\nZ Test/Marker 3:33 - +0333\n";
                      },
                      true, false, "made from tz 2099a of"}),
    CaseName());

} // namespace
} // namespace zov::test
