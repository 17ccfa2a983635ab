#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

namespace zov {

// One read of what `fd` holds, appended to `kept` as far as `kept` stays within `keepAtMost`
// bytes; the rest of it is read and dropped, so that the writer never blocks on a full pipe.
// Returns the number of bytes read: 0 at the end of the file, -1 when nothing could be read
// (EAGAIN, EINTR or an error, in errno).
ssize_t readSome(int fd, std::string& kept, size_t keepAtMost);

} // namespace zov
