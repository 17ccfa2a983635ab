/*
 * Holds ByteBuffer's bytes in one of two ways, chosen by capacity alone. Below 2 MiB they sit on
 * the malloc heap and grow by realloc. From 2 MiB on they sit in a private anonymous mapping of
 * whole 2 MiB units, grow by mremap and are advised for huge pages. Crossing the threshold copies
 * the filled bytes once into a new mapping, so capacity_ must always say which way bytes_ was
 * obtained, since release frees by it.
 */
#include "ByteBuffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

namespace zov {

namespace {

// From this size on a buffer has a mapping of its own, in whole huge pages.
constexpr size_t mappedSize = size_t{2} << 20;

// reserve and release both decide heap or mapping from this alone.
bool isMapped(size_t capacity) {
    return capacity >= mappedSize;
}

// For example, 5 MiB with a 2 MiB unit gives (5 + 1) / 2 * 2 = 6 MiB.
size_t roundUp(size_t size, size_t unit) {
    return (size + unit - 1) / unit * unit;
}

// Throws before reserve touches bytes_, so a failed growth leaves the buffer as it was.
char* mapBytes(size_t capacity) {
    void* bytes =
        ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (bytes == MAP_FAILED)
        throw std::bad_alloc();
    adviseHugePages(bytes, capacity);
    return static_cast<char*>(bytes);
}

} // namespace

void releasePages(const void* begin, const void* end) {
    static const auto pageSize = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Begin rounds up and end rounds down, so only pages wholly inside are dropped: with 4096-byte
    // pages, [100, 9000) becomes [4096, 8192).
    const uintptr_t first = roundUp(reinterpret_cast<uintptr_t>(begin), pageSize);
    const uintptr_t last = reinterpret_cast<uintptr_t>(end) / pageSize * pageSize;
    if (first < last)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void adviseHugePages(void* bytes, size_t size) {
    const auto begin = reinterpret_cast<uintptr_t>(bytes);
    // The same trimming in 2 MiB units, since a mapping's start need not be aligned to one.
    const uintptr_t first = roundUp(begin, mappedSize);
    const uintptr_t last = (begin + size) / mappedSize * mappedSize;
    // Only advice: without huge pages the memory works all the same.
    if (first < last)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// The source is left empty, so its destructor frees nothing.
ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
    if (this != &other) {
        // The self-check keeps a self-move from freeing the bytes it would then take back.
        release();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

void ByteBuffer::reserve(size_t capacity) {
    if (capacity <= capacity_)
        return;
    // Growth at least doubles, from 256 bytes at the least: reserving 257 in a 256-byte buffer
    // gives 512.
    capacity = std::max({capacity, capacity_ * 2, size_t{256}});
    if (!isMapped(capacity)) {
        auto* grown = static_cast<char*>(std::realloc(bytes_, capacity));
        if (!grown)
            throw std::bad_alloc();
        bytes_ = grown;
    } else if (isMapped(capacity_)) {
        // Mapped capacities stay whole 2 MiB units: 3 MiB becomes 4 MiB, and the kernel moves
        // pages instead of copying.
        capacity = roundUp(capacity, mappedSize);
        void* grown = ::mremap(bytes_, capacity_, capacity, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED)
            throw std::bad_alloc();
        bytes_ = static_cast<char*>(grown);
    } else {
        // Only the filled size_ bytes are copied, not the old capacity.
        capacity = roundUp(capacity, mappedSize);
        char* mapped = mapBytes(capacity);
        if (size_ > 0)
            std::memcpy(mapped, bytes_, size_);
        std::free(bytes_);
        bytes_ = mapped;
    }
    // Set only after the new storage is in place, so a throw leaves capacity_ matching bytes_.
    capacity_ = capacity;
}

void ByteBuffer::resize(size_t size) {
    reserve(size);
    // Shrinking the size keeps the capacity.
    size_ = size;
}

void ByteBuffer::append(std::string_view bytes) {
    // Keeps a null bytes_ in an empty buffer away from memcpy.
    if (bytes.empty())
        return;
    reserve(size_ + bytes.size());
    std::memcpy(bytes_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

void ByteBuffer::release() {
    if (isMapped(capacity_))
        ::munmap(bytes_, capacity_);
    else
        std::free(bytes_);
    bytes_ = nullptr;
    size_ = capacity_ = 0;
}

} // namespace zov
