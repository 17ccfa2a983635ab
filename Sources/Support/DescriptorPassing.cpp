/*
 * Sends and receives one message over a socket together with up to maxPassedDescriptors
 * descriptors in a single SCM_RIGHTS block. The sender adds the block only when it has
 * descriptors. The receiver always offers room for the most, takes every descriptor that arrived,
 * and only then rejects a cut message, so none is left unowned. Both retry on EINTR.
 */
#include "DescriptorPassing.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

namespace zov {

namespace {

// Sized for the most descriptors, so one stack buffer serves any message either side accepts.
constexpr size_t controlSpace = CMSG_SPACE(sizeof(int) * maxPassedDescriptors);

} // namespace

int sendWithDescriptors(int socket, const void* bytes, size_t size,
                        std::span<const int> descriptors) {
    // More would not fit in the control buffer.
    if (descriptors.size() > maxPassedDescriptors)
        return EINVAL;
    iovec data{const_cast<void*>(bytes), size};
    alignas(cmsghdr) char control[controlSpace]{};
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    if (!descriptors.empty()) {
        message.msg_control = control;
        // Only the space the descriptors given use, so the kernel reads no unused slots.
        message.msg_controllen = CMSG_SPACE(sizeof(int) * descriptors.size());
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int) * descriptors.size());
        std::memcpy(CMSG_DATA(header), descriptors.data(), sizeof(int) * descriptors.size());
    }
    for (;;) {
        // MSG_NOSIGNAL makes a closed peer come back as EPIPE instead of raising SIGPIPE.
        const ssize_t sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
        if (sent >= 0)
            return static_cast<size_t>(sent) == size ? 0 : EMSGSIZE;
        if (errno != EINTR)
            return errno;
    }
}

ssize_t receiveWithDescriptors(int socket, void* bytes, size_t size,
                               std::vector<UniqueFd>& descriptors) {
    descriptors.clear();
    iovec data{bytes, size};
    alignas(cmsghdr) char control[controlSpace];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ssize_t received;
    do {
        // MSG_CMSG_CLOEXEC marks them close-on-exec as they arrive, with no gap before an exec
        // elsewhere.
        received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return -1;
    // Every descriptor that arrived is owned, so that none leaks whatever the message says.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // Counted from the header's length: a header of CMSG_LEN(2 * sizeof(int)) carries two.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            descriptors.emplace_back(fd);
        }
    }
    // Checked after taking ownership: with MSG_CTRUNC the descriptors that fit did arrive, and
    // clearing the vector disposes of them too.
    if ((message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) {
        descriptors.clear();
        errno = EMSGSIZE;
        return -1;
    }
    // 0 here means the other side closed.
    return received;
}

} // namespace zov
