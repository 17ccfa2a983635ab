#include "ChildRandomness.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>
#include <system_error>

namespace zov {

namespace {

// xoshiro256**, the generator of Blackman and Vigna: 256 bits of state, 64-bit outputs whose
// upper 53 bits make a double.
uint64_t state[4];

uint64_t rotateLeft(uint64_t x, int k) {
    return (x << k) | (x >> (64 - k));
}

uint64_t next() {
    const uint64_t result = rotateLeft(state[1] * 5, 7) * 9;
    const uint64_t t = state[1] << 17;
    state[2] ^= state[0];
    state[3] ^= state[1];
    state[1] ^= state[2];
    state[0] ^= state[3];
    state[2] ^= t;
    state[3] = rotateLeft(state[3], 45);
    return result;
}

// A double in [0, 1), every one of its 2^53 values as likely.
double nextDouble() {
    return static_cast<double>(next() >> 11) * 0x1.0p-53;
}

void seedFromKernel() {
    auto* bytes = reinterpret_cast<unsigned char*>(state);
    for (size_t filled = 0; filled < sizeof state;) {
        const ssize_t count = ::getrandom(bytes + filled, sizeof state - filled, 0);
        if (count < 0 && errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "getrandom");
        if (count > 0)
            filled += static_cast<size_t>(count);
    }
    // The one state the generator cannot leave.
    if ((state[0] | state[1] | state[2] | state[3]) == 0)
        state[0] = 1;
}

} // namespace

void giveOwnRandomness(engine::Context& context) {
    seedFromKernel();
    context.replaceMethod<nextDouble>("Math", "random");
}

} // namespace zov
