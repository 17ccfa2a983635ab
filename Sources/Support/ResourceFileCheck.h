#pragma once

// The checks that ICU makes of a resource file (.res) when it opens one, made without ICU: a
// runner makes them before it hands ICU a folder of zone files, and the host library to report
// which folder a runner uses. ICU maps the file and trusts it from then on, so a truncated file
// would make it read past the end of the mapping.

#include <filesystem>
#include <span>
#include <string>

namespace zov {

struct ResourceFileCheck {
    // What is wrong with the file, as a phrase ("is truncated"); empty when ICU would accept it.
    std::string problem;
    // The string at `key` in the root table of the bundle, when asked for and there.
    std::string rootString;
};

// Checks the bytes of a resource file: ICU's data header for a little-endian resource bundle of
// format 1 to 3 with 16-bit characters, the indexes that follow, and that the file holds all the
// bundle they say it has. With a `key`, also reads that root-table member as an ASCII string,
// and reports a problem when it is not there.
ResourceFileCheck checkResourceBytes(std::span<const unsigned char> bytes,
                                     const char* key = nullptr);

// The same for the file at `path`, mapped while it is checked.
ResourceFileCheck checkResourceFile(const std::filesystem::path& path, const char* key = nullptr);

} // namespace zov
