// zov-update-zones: makes the zone rules that plugin runners read (ICU's zone resources) from the
// machine's tz database, so that plugins see the offsets the C library sees.

#include "ZoneDataError.h"
#include "ZoneUpdate.h"

#include <cstdlib>
#include <filesystem>
#include <getopt.h>
#include <iostream>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

// Printed by --help, and by refuse before its hint.
constexpr const char* usageLine =
    "usage: zov-update-zones [--zoneinfo DIR] [--output DIR] [--base DIR]\n";

// The defaults lie relative to the command's own folder, so that a prefix moved as a whole
// keeps working: for /usr/sbin/zov-update-zones, /var/lib/zov/icu-tz and /usr/share/zov/icu-tz.
fs::path besideCommand(const char* relative) {
    // Resolves /proc/self/exe to this program's own file. If it cannot be read there is no default
    // folder, so the command stops with status 1, the same as a folder that could not be made.
    std::error_code error;
    const fs::path command = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        std::cerr << "zov-update-zones: cannot tell where the command is (" << error.message()
                  << "): name the folders with --output and --base\n";
        std::exit(1);
    }
    // lexically_normal folds the '..' steps without touching the disk. /usr/sbin joined with a
    // relative part such as ../../var/lib/zov/icu-tz gives /var/lib/zov/icu-tz.
    return (command.parent_path() / relative).lexically_normal();
}

// The help, with the default folders as they lie from this command.
std::string help(const fs::path& output, const fs::path& base) {
    // The two defaults are spliced into the text, so the help shows the folders that a plain run
    // from this command would use.
    return "\n"
           "Makes ICU's zone resources (zoneinfo64.res, timezoneTypes.res, metaZones.res,\n"
           "windowsZones.res) from the compiled tz database of this machine, for the\n"
           "plugin runners, which prefer them to the ones shipped with the runtime. The\n"
           "output folder is replaced as a whole once the new files are made and checked;\n"
           "on an error it stays as it was.\n"
           "\n"
           "options:\n"
           "  --zoneinfo DIR  the compiled tz database (default /usr/share/zoneinfo)\n"
           "  --output DIR    the folder to make (default " +
           output.string() +
           ")\n"
           "  --base DIR      the zone files shipped with the runtime, whose names,\n"
           "                  metazones and Windows names the new ones start from\n"
           "                  (default " +
           base.string() +
           ")\n"
           "  --help          show this help and exit\n"
           "  --version       show the version and exit\n"
           "\n"
           "Exit status: 0 when the folder was made, 1 when it could not be (the reason\n"
           "is printed on standard error), 2 for a command line that is not one.\n";
}

[[noreturn]] void refuse() {
    std::cerr << usageLine << "Try 'zov-update-zones --help' for the options.\n";
    std::exit(2);
}

} // namespace

int main(int argc, char* argv[]) {
    // The values start at 1, so none of them can be mistaken for the '?' that getopt_long returns
    // for an unknown option.
    enum { Zoneinfo = 1, Output, Base, Help, Version };
    const option options[] = {{"zoneinfo", required_argument, nullptr, Zoneinfo},
                              {"output", required_argument, nullptr, Output},
                              {"base", required_argument, nullptr, Base},
                              {"help", no_argument, nullptr, Help},
                              {"version", no_argument, nullptr, Version},
                              {nullptr, 0, nullptr, 0}};
    zov::zones::ZoneUpdateOptions update;
    // The tz database default that the help names; --zoneinfo replaces it.
    update.zoneinfo = "/usr/share/zoneinfo";
    // These stay empty unless an option names them. besideCommand then runs only for a folder left
    // unnamed, so an unreadable /proc/self/exe matters only in that case.
    std::optional<fs::path> output, base;
    for (int option; (option = getopt_long(argc, argv, "", options, nullptr)) != -1;) {
        switch (option) {
        case Zoneinfo:
            update.zoneinfo = optarg;
            break;
        case Output:
            output = optarg;
            break;
        case Base:
            base = optarg;
            break;
        // Help works out both defaults, so it too stops with status 1 when the command's own path
        // cannot be read.
        case Help:
            std::cout << usageLine
                      << help(besideCommand(ZOV_COMMAND_TO_OUTPUT),
                              besideCommand(ZOV_COMMAND_TO_BASE));
            return 0;
        case Version:
            std::cout << "zov-update-zones " ZOV_VERSION "\n";
            return 0;
        default:
            refuse();
        }
    }
    // Any operand is refused, since everything is given through options.
    if (optind != argc)
        refuse();
    update.output = output ? *output : besideCommand(ZOV_COMMAND_TO_OUTPUT);
    update.base = base ? *base : besideCommand(ZOV_COMMAND_TO_BASE);
    try {
        // updateZoneData makes the output folder from zoneinfo and base. The summary's release and
        // counts fill the success line.
        const zov::zones::ZoneUpdateSummary summary = zov::zones::updateZoneData(update);
        std::cout << "zov-update-zones: " << update.output.string()
                  << " holds the zone rules of tz " << summary.release << " from "
                  << update.zoneinfo.string() << " (" << summary.zones << " zones, "
                  << summary.links << " links, " << summary.names << " names in all)\n";
        return 0;
    } catch (const zov::zones::ZoneDataError& error) {
        std::cerr << "zov-update-zones: " << error.what() << '\n';
    } catch (const std::exception& error) {
        std::cerr << "zov-update-zones: " << error.what() << '\n';
    }
    // Reached only after one of the catches. The line repeats the help's promise that the output
    // folder is unchanged, and the status is 1.
    std::cerr << "zov-update-zones: " << update.output.string() << " is unchanged\n";
    return 1;
}
