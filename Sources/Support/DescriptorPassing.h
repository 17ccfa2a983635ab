#pragma once

// Messages with descriptors beside them (SCM_RIGHTS), over a SOCK_SEQPACKET socket.

#include "UniqueFd.h"

#include <cstddef>
#include <span>
#include <sys/types.h>
#include <vector>

namespace zov {

// The most descriptors that one message carries.
inline constexpr size_t maxPassedDescriptors = 4;

// Sends one message of `size` bytes with copies of `descriptors`. Returns 0, or the errno of the
// send that failed (EINTR is retried).
int sendWithDescriptors(int socket, const void* bytes, size_t size,
                        std::span<const int> descriptors);

// Receives one message into `bytes` (at most `size` of them) and the descriptors beside it, which
// are closed on exec. Returns the message's size, 0 at the end (the other side closed), or -1 with
// errno (EINTR is retried; EMSGSIZE for a message cut short or with more descriptors than
// maxPassedDescriptors, whose descriptors are closed).
ssize_t receiveWithDescriptors(int socket, void* bytes, size_t size,
                               std::vector<UniqueFd>& descriptors);

} // namespace zov
