/*
 * Runs a whole update of an output folder of ICU zone resources. updateZoneData first reads the
 * tzdata listing, the countries and every zone file, and builds the zoneinfo64, timezoneTypes and
 * metaZones resources in memory. Only then does it take a lock file beside the output and clear
 * the scratch folders that earlier runs left behind. Next it writes and compiles the resources
 * with genrb in a new scratch folder, copies windowsZones.res and LICENSE, opens each result with
 * ICU and syncs everything to disk. The finished folder replaces the output by an atomic exchange
 * where the file system allows one, and otherwise by two renames.
 */
#include "ZoneUpdate.h"

#include "IcuZone.h"
#include "MetaZones.h"
#include "Resource.h"
#include "Tzdata.h"
#include "ZoneDataError.h"
#include "ZoneFile.h"
#include "ZoneFiles.h"
#include "ZoneInfo.h"
#include "ZoneTypes.h"

#include <unicode/ures.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zov::zones {
namespace {

namespace fs = std::filesystem;

// errno is read at once, before anything else can change it.
[[noreturn]] void failWithErrno(const std::string& what) {
    throw ZoneDataError(what + ": " + std::strerror(errno));
}

// A descriptor closed when it goes.
class Descriptor {
public:
    // Owns the descriptor; a negative value means there is none to close.
    explicit Descriptor(int fd) : fd_(fd) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int get() const { return fd_; }

private:
    int fd_;
};

// Writes what is on disk of `path` to the disk.
void syncPath(const fs::path& path) {
    // Read-only is enough for fsync, and it lets a folder be opened and synced too, which makes
    // the renames within it reach the disk.
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0)
        failWithErrno("syncing " + path.string());
}

// A folder made beside the output for one run, removed with all it holds unless kept.
class ScratchFolder {
public:
    // For an output named "zones", mkdtemp fills in the X's of ".zones.new-XXXXXX" in the same
    // parent folder, so the later rename stays on one file system.
    explicit ScratchFolder(const fs::path& output) {
        std::string pattern =
            (output.parent_path() / ("." + output.filename().string() + ".new-XXXXXX")).string();
        if (!::mkdtemp(pattern.data()))
            failWithErrno("making a temporary folder beside " + output.string());
        path_ = pattern;
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    // Errors are ignored, since a destructor must not throw.
    ~ScratchFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Serializes the runs that update one output folder, and lets a run remove what an interrupted
// run left behind.
class UpdateLock {
public:
    // The lock file ".NAME.lock" is never removed. flock is held until fd_ closes with the object,
    // and an interrupted wait is retried.
    explicit UpdateLock(const fs::path& output)
        : fd_(::open((output.parent_path() / ("." + output.filename().string() + ".lock")).c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_.get() < 0)
            failWithErrno("locking " + output.string());
        while (::flock(fd_.get(), LOCK_EX) != 0) {
            if (errno != EINTR)
                failWithErrno("locking " + output.string());
        }
    }

private:
    Descriptor fd_;
};

void removeLeftovers(const fs::path& output) {
    // Runs only while the lock is held, so no other run can be using a scratch folder with this
    // prefix. Errors, including a missing parent folder, are ignored.
    const std::string prefix = "." + output.filename().string() + ".new-";
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(output.parent_path(), error)) {
        if (entry.path().filename().string().starts_with(prefix))
            fs::remove_all(entry.path(), error);
    }
}

void writeText(const fs::path& path, const std::string& name, const Resource& root) {
    // Closing before the check makes a failure while flushing count as well.
    std::ofstream file(path);
    writeResourceText(file, name, root);
    file.close();
    if (!file)
        throw ZoneDataError("cannot write " + path.string());
}

// Runs genrb on the text files; its messages become the error when it fails.
void compile(const std::string& genrb, const fs::path& sources, const fs::path& output,
             const std::vector<std::string>& files) {
    // The descriptors from pipe2 close at exec, so in genrb only the duplicates on stdout and
    // stderr stay open.
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        failWithErrno("running " + genrb);
    const Descriptor readEnd(pipe[0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
    // genrb gets the sources folder, the output folder and the file names relative to the sources
    // folder.
    std::vector<std::string> arguments = {
        genrb, "-q", "-e", "UTF-8", "-s", sources.string(), "-d", output.string()};
    arguments.insert(arguments.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for genrb, and it returns an error number instead of setting
    // errno.
    const int spawned =
        ::posix_spawnp(&pid, genrb.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    // The parent's write end was closed just above, so read sees end-of-file once genrb exits.
    if (spawned != 0) {
        throw ZoneDataError("cannot run " + genrb + ": " + std::strerror(spawned) +
                            (spawned == ENOENT ? " (it comes with ICU's tools: install the "
                                                 "package icu-devtools)"
                                               : ""));
    }
    std::string messages;
    char buffer[4096];
    // Messages are kept only up to about 64 KiB, but the pipe is drained to the end so that genrb
    // never blocks on a full pipe. A read error other than EINTR stops the reading.
    for (ssize_t got; (got = ::read(readEnd.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (messages.size() < 65536)
            messages.append(buffer, static_cast<size_t>(got));
    }
    int status = 0;
    // A wait interrupted by a signal is retried until the child is reaped.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A nonzero exit or a death by signal both fail, with the messages' trailing newlines trimmed
    // off.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        while (!messages.empty() && messages.back() == '\n')
            messages.pop_back();
        throw ZoneDataError(genrb + " failed" +
                            (WIFEXITED(status)
                                 ? " with exit status " + std::to_string(WEXITSTATUS(status))
                                 : std::string(" (killed by a signal)")) +
                            (messages.empty() ? "" : ": " + messages));
    }
}

// Opens each file with ICU by its path, as a runner's ICU will, and reads zoneinfo64's release.
void checkWithIcu(const fs::path& folder, const std::string& release) {
    // ICU is given an absolute folder path that ends in a slash.
    const std::string path = fs::absolute(folder).string() + "/";
    for (const char* name : zoneFileNames) {
        UErrorCode status = U_ZERO_ERROR;
        UResourceBundle* bundle = ures_openDirect(path.c_str(), name, &status);
        std::string found;
        // TZVersion is read only from zoneinfo64; its UTF-16 units are narrowed one by one to
        // build the release string.
        if (U_SUCCESS(status) && std::strcmp(name, "zoneinfo64") == 0) {
            int32_t length = 0;
            const UChar* version = ures_getStringByKey(bundle, "TZVersion", &length, &status);
            for (int32_t i = 0; U_SUCCESS(status) && i < length; ++i)
                found += static_cast<char>(version[i]);
        }
        ures_close(bundle);
        if (U_FAILURE(status))
            throw ZoneDataError(std::string("ICU cannot open the ") + name + ".res made (" +
                                u_errorName(status) + ")");
        if (std::strcmp(name, "zoneinfo64") == 0 && found != release)
            throw ZoneDataError("the zoneinfo64.res made names the release \"" + found +
                                "\", not " + release);
    }
}

void copyFile(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, error);
    if (error)
        throw ZoneDataError("cannot copy " + from.string() + ": " + error.message());
}

} // namespace

ZoneUpdateSummary updateZoneData(const ZoneUpdateOptions& options) {
    // The paths are made absolute and normalized. A path with a trailing slash such as "out/"
    // keeps it, so its filename is empty and it is rejected below.
    const fs::path output = fs::absolute(options.output).lexically_normal();
    const fs::path zoneinfo = fs::absolute(options.zoneinfo).lexically_normal();
    const fs::path base = fs::absolute(options.base).lexically_normal();
    if (output.filename().empty())
        throw ZoneDataError("the output folder " + options.output.string() + " has no name");

    // Everything is read and made before anything is written.
    const TzdataListing listing = readTzdataListing(zoneinfo);
    const std::map<std::string, std::string> countries = readZoneCountries(zoneinfo);
    std::map<std::string, IcuZone> zones;
    // The path is put in front of a zone's error only when readZoneFile has not already put it
    // there.
    for (const std::string& name : listing.zones) {
        const fs::path path = zoneinfo / name;
        try {
            zones.emplace(name, convertZone(readZoneFile(path)));
        } catch (const ZoneDataError& error) {
            const std::string what = error.what();
            throw ZoneDataError(what.starts_with(path.string()) ? what
                                                                : path.string() + ": " + what);
        }
    }
    const Resource shippedZoneInfo = readResourceBundle(base, "zoneinfo64");
    const Resource zoneInfo = buildZoneInfo({listing, zones, countries, shippedZoneInfo});
    // The region of each name, matched by position in Names and Regions, is what updateMetaZones
    // is given.
    std::map<std::string, std::string> regions;
    const Resource& names = *zoneInfo.find("Names");
    const Resource& regionArray = *zoneInfo.find("Regions");
    for (size_t i = 0; i < names.array.size(); ++i)
        regions.emplace(names.array[i].text, regionArray.array[i].text);
    std::vector<std::string> newZones;
    const Resource zoneTypes =
        updateZoneTypes(readResourceBundle(base, "timezoneTypes"), listing, countries, newZones);
    const Resource metaZones = updateMetaZones(readResourceBundle(base, "metaZones"),
                                               {listing, zones, zoneTypes, newZones, regions});
    // A missing windowsZones.res is caught here, before anything is written.
    if (!fs::is_regular_file(base / "windowsZones.res"))
        throw ZoneDataError((base / "windowsZones.res").string() + ": no such file");

    std::error_code error;
    fs::create_directories(output.parent_path(), error);
    if (error)
        throw ZoneDataError("cannot make " + output.parent_path().string() + ": " +
                            error.message());
    if (fs::exists(output) && !fs::is_directory(output))
        throw ZoneDataError(output.string() + " is not a folder");
    // The lock comes first, then the leftovers are cleared, then the new scratch folder is made.
    // In this order no other run's folder is removed while that run uses it, and this run's own
    // folder is not removed either.
    const UpdateLock lock(output);
    removeLeftovers(output);
    const ScratchFolder scratch(output);
    const fs::path sources = scratch.path() / ".sources";
    fs::create_directory(sources, error);
    if (error)
        throw ZoneDataError("cannot make " + sources.string() + ": " + error.message());
    writeText(sources / "zoneinfo64.txt", "zoneinfo64", zoneInfo);
    writeText(sources / "timezoneTypes.txt", "timezoneTypes", zoneTypes);
    writeText(sources / "metaZones.txt", "metaZones", metaZones);
    compile(options.genrb, sources, scratch.path(),
            {"zoneinfo64.txt", "timezoneTypes.txt", "metaZones.txt"});
    // Only the compiled files are published, not their text sources.
    fs::remove_all(sources, error);
    copyFile(base / "windowsZones.res", scratch.path() / "windowsZones.res");
    if (fs::is_regular_file(base / "LICENSE"))
        copyFile(base / "LICENSE", scratch.path() / "LICENSE");
    // The release check is made before the folder is published, so a folder that ICU cannot open
    // never replaces the output.
    checkWithIcu(scratch.path(), listing.release);
    {
        // A small text file in the output names the zoneinfo folder and the release it was made
        // from.
        std::ofstream origin(scratch.path() / zoneFilesOriginName);
        origin << "# Made by zov-update-zones from the compiled zone files of this folder; "
                  "replaced at its next run.\n"
               << "zoneinfo " << zoneinfo.string() << "\nrelease " << listing.release << '\n';
        origin.close();
        if (!origin)
            throw ZoneDataError("cannot write " + (scratch.path() / zoneFilesOriginName).string());
    }
    // Readable by every runner, whoever runs it, and on the disk before it takes the output's
    // place.
    fs::permissions(scratch.path(), fs::perms(0755), error);
    // Each file gets its permissions and is synced, then the folder itself is synced, before the
    // swap.
    for (const fs::directory_entry& entry : fs::directory_iterator(scratch.path())) {
        fs::permissions(entry.path(), fs::perms(0644), error);
        syncPath(entry.path());
    }
    syncPath(scratch.path());

    if (fs::exists(output)) {
        // RENAME_EXCHANGE swaps the two paths at once: the output takes the new files, and the
        // scratch path holds the old ones until the ScratchFolder removes them. Only EINVAL and
        // ENOSYS fall back to renames.
        if (::renameat2(AT_FDCWD, scratch.path().c_str(), AT_FDCWD, output.c_str(),
                        RENAME_EXCHANGE) != 0) {
            // A file system that cannot exchange: the old folder moves aside first, and for a
            // moment there is none, which a runner takes for a missing one (it uses the shipped
            // files then).
            if (errno != EINVAL && errno != ENOSYS)
                failWithErrno("replacing " + output.string());
            // The old output is renamed onto a new empty scratch folder and removed with it. Then
            // the scratch folder takes the output's name, and its own removal later finds nothing
            // left.
            const ScratchFolder old(output);
            if (::rename(output.c_str(), old.path().c_str()) != 0 ||
                ::rename(scratch.path().c_str(), output.c_str()) != 0)
                failWithErrno("replacing " + output.string());
        }
        // The scratch folder's path now holds the old output, which goes with it.
    } else if (::rename(scratch.path().c_str(), output.c_str()) != 0) {
        failWithErrno("making " + output.string());
    }
    // Syncing the parent folder makes the rename reach the disk.
    syncPath(output.parent_path());

    // The count of names includes the shipped names that the machine lacks.
    ZoneUpdateSummary summary;
    summary.release = listing.release;
    summary.zones = listing.zones.size();
    summary.links = listing.links.size();
    summary.names = names.array.size();
    return summary;
}

} // namespace zov::zones
