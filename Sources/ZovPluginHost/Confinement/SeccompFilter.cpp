/*
 * Wraps one libseccomp filter context, owned from construction to destruction and built as a
 * chain: attributes and rules go in through add, and program exports the finished filter as BPF
 * instructions by writing it to an in-memory file and reading it back. Every libseccomp failure
 * becomes a ConfinementError that names its step.
 */
#include "SeccompFilter.h"

#include "Confinement.h"
#include "UniqueFd.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace zov {

namespace {

// libseccomp reports failures as negative errno values.
void check(const char* step, int result) {
    // A negative result is the errno negated, so -result turns it back into the errno that is
    // reported.
    if (result < 0)
        throw ConfinementError(step, -result);
}

} // namespace

SeccompFilter::SeccompFilter(uint32_t defaultAction) : context_(seccomp_init(defaultAction)) {
    // A null context is reported as ENOMEM.
    if (context_ == nullptr)
        throw ConfinementError("seccomp", ENOMEM);
}

SeccompFilter::~SeccompFilter() {
    seccomp_release(context_);
}

SeccompFilter& SeccompFilter::attribute(scmp_filter_attr which, uint32_t value) {
    check("seccomp attribute", seccomp_attr_set(context_, which, value));
    return *this;
}

SeccompFilter& SeccompFilter::allow(int call, std::initializer_list<scmp_arg_cmp> conditions) {
    add(SCMP_ACT_ALLOW, call, conditions);
    return *this;
}

SeccompFilter& SeccompFilter::answer(int call, int error) {
    add(SCMP_ACT_ERRNO(error), call, {});
    return *this;
}

std::vector<sock_filter> SeccompFilter::program() {
    // libseccomp writes its program to a descriptor: a file in memory here.
    const UniqueFd file(::memfd_create("seccomp-program", MFD_CLOEXEC));
    if (!file)
        throw ConfinementError("seccomp program", errno);
    check("seccomp program", seccomp_export_bpf(context_, file.get()));
    // The export leaves the file offset at its end, so the current offset is the program's length
    // in bytes: 40 instructions of 8 bytes each give 320.
    const off_t size = ::lseek(file.get(), 0, SEEK_CUR);
    // An empty program, or one that ends in a partial instruction, is refused.
    if (size <= 0 || size % static_cast<off_t>(sizeof(sock_filter)) != 0)
        throw ConfinementError("seccomp program", EINVAL);
    std::vector<sock_filter> instructions(static_cast<size_t>(size) / sizeof(sock_filter));
    if (::pread(file.get(), instructions.data(), static_cast<size_t>(size), 0) != size)
        throw ConfinementError("seccomp program", EIO);
    return instructions;
}

void SeccompFilter::add(uint32_t action, int call, std::initializer_list<scmp_arg_cmp> conditions) {
    // The exact form adds the rule as written or fails; the conditions are passed as a count and a
    // pointer to the first.
    check("seccomp rule", seccomp_rule_add_exact_array(context_, action, call,
                                                       static_cast<unsigned>(conditions.size()),
                                                       conditions.begin()));
}

} // namespace zov
