// zov-update-zones on input it cannot use: a clear message on standard error, exit status 1, and
// the output folder exactly as it was, with nothing left beside it.

#include "CaseName.h"
#include "TemporaryDirectory.h"
#include "ZoneDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

namespace zov::test {
namespace {

namespace fs = std::filesystem;

// One zone with a single change of standard offset, so its compiled file has transitions and a
// footer for the damages below to cut.
constexpr const char* rules = "Z Test/Zone 1 - +01 2020 Mar 29 1u\n2 - +02\n";

// Reads a whole file as bytes; a file that cannot be opened gives an empty string.
std::string contents(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct BrokenInput {
    const char* name;
    // Breaks the database in `zoneinfo`; returns the environment to run in (none: this one's).
    std::function<std::optional<std::vector<std::string>>(const std::string& zoneinfo)> breakIt;
    const char* message; // what the error says
};

class ZoneUpdateErrors : public ::testing::TestWithParam<BrokenInput> {};

// Each case starts from a good database and an output folder holding one marker file, then breaks
// the input. The run must fail without touching the folder or leaving anything in the test's
// directory.
TEST_P(ZoneUpdateErrors, LeaveTheOutputAsItWas) {
    const TemporaryDirectory folder;
    const std::string zoneinfo = folder / "zoneinfo";
    const std::string output = folder / "icu-tz";
    makeZoneDatabase(zoneinfo, {"2099a", rules, "", "fat"});
    fs::create_directory(output);
    std::ofstream(output + "/zoneinfo64.res") << "the output before";
    // The damage comes after zic has run, so zic itself never sees it.
    const auto environment = GetParam().breakIt(zoneinfo);

    const UpdateRun run = runUpdateZones(
        ZOV_TEST_UPDATE_ZONES,
        {"--zoneinfo", zoneinfo, "--output", output, "--base", ZOV_TEST_ZONE_FILES}, environment);
    // The exit status must be exactly 1: a signal or any other status fails the check, and the
    // status is printed.
    EXPECT_TRUE(WIFEXITED(run.waitStatus) && WEXITSTATUS(run.waitStatus) == 1) << run.waitStatus;
    EXPECT_EQ(run.output, "");
    EXPECT_NE(run.errors.find(GetParam().message), std::string::npos) << run.errors;
    // The message must also say that the output folder was left as it was.
    EXPECT_NE(run.errors.find(output + " is unchanged"), std::string::npos) << run.errors;
    // The output as it was, and nothing left beside it but perhaps the lock of the runs.
    std::vector<std::string> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
        if (entry.path().filename() != ".icu-tz.lock")
            entries.push_back(entry.path().filename().string());
    }
    std::sort(entries.begin(), entries.end());
    // Only the two folders this test made may remain, so a working or backup folder left beside
    // the output fails here.
    EXPECT_EQ(entries, (std::vector<std::string>{"icu-tz", "zoneinfo"}));
    EXPECT_EQ(contents(output + "/zoneinfo64.res"), "the output before");
    // The output folder still holds just the marker file.
    EXPECT_EQ(std::distance(fs::directory_iterator(output), fs::directory_iterator()), 1);
}

void overwrite(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, ZoneUpdateErrors,
    ::testing::Values(
        BrokenInput{"BrokenZoneFile",
                    [](const std::string& zoneinfo) {
                        // Text with no TZif header at all.
                        overwrite(zoneinfo + "/Test/Zone", "not a zone file at all, but text");
                        return std::nullopt;
                    },
                    "/Test/Zone: it is not a TZif file"},
        BrokenInput{"TruncatedZoneFile",
                    [](const std::string& zoneinfo) {
                        const std::string whole = contents(zoneinfo + "/Test/Zone");
                        // Keeps the first half of the compiled file, so its data ends early.
                        overwrite(zoneinfo + "/Test/Zone", whole.substr(0, whole.size() / 2));
                        return std::nullopt;
                    },
                    "/Test/Zone: it is truncated"},
        BrokenInput{"ZoneFileWithoutItsFooter",
                    [](const std::string& zoneinfo) {
                        const std::string whole = contents(zoneinfo + "/Test/Zone");
                        // Searching back from the second-to-last byte skips the file's final
                        // newline and finds the one before the footer line. For a file ending in
                        // newline, footer, newline, the cut keeps everything up to that earlier
                        // newline.
                        overwrite(zoneinfo + "/Test/Zone",
                                  whole.substr(0, whole.rfind('\n', whole.size() - 2)));
                        return std::nullopt;
                    },
                    "/Test/Zone: it has no footer (truncated?)"},
        BrokenInput{"MissingZoneFile",
                    [](const std::string& zoneinfo) {
                        // The listing stays, so the zone is still named but its file is gone.
                        fs::remove(zoneinfo + "/Test/Zone");
                        return std::nullopt;
                    },
                    "/Test/Zone: No such file or directory"},
        BrokenInput{"MissingListing",
                    [](const std::string& zoneinfo) {
                        fs::remove(zoneinfo + "/tzdata.zi");
                        return std::nullopt;
                    },
                    "/tzdata.zi: No such file or directory"},
        BrokenInput{"ListingWithoutRelease",
                    [](const std::string& zoneinfo) {
                        // The zone line stays but the version line goes, so the release cannot be
                        // read.
                        overwrite(zoneinfo + "/tzdata.zi", std::string("Z Test/Zone 1 - +01\n"));
                        return std::nullopt;
                    },
                    "/tzdata.zi: names no tz release"},
        BrokenInput{
            "NoGenrb",
            [](const std::string&) { return std::vector<std::string>{"PATH=/nonexistent"}; },
            "cannot run genrb: No such file or directory (it comes with ICU's tools: "
            "install the package icu-devtools)"}),
    CaseName());

} // namespace
} // namespace zov::test
