/*
 * Drains one read of at most 64 KiB per call, keeping only what fits under the bound.
 */
#include "ReadSome.h"

#include <algorithm>
#include <unistd.h>

namespace zov {

ssize_t readSome(int fd, std::string& kept, size_t keepAtMost) {
    char chunk[1 << 16];
    const ssize_t count = ::read(fd, chunk, sizeof chunk);
    if (count > 0 && kept.size() < keepAtMost)
        kept.append(chunk, std::min(static_cast<size_t>(count), keepAtMost - kept.size()));
    return count;
}

} // namespace zov
