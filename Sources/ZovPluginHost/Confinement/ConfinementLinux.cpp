// The process's confinement on Linux, in this order: no new privileges; a
// Landlock ruleset that handles every access right the kernel knows and grants
// none; the descriptors above standard error closed; and a seccomp filter,
// loaded for every thread, that lets the engine compute, allocate and collect
// garbage and the runner read its standard input, write its standard output,
// wait for either, and exit. Every other system call fails with EPERM.
//
// Seccomp is the wall: it covers every thread, while Landlock binds only the
// calling thread and those it starts later. Landlock is defence in depth and is
// skipped on kernels without it.
//
// The filter's program is compiled when the runner is built (SystemCallPolicy.cpp), and the
// ruleset is made before the confinement is entered: a template runner makes it once, and each
// runner it forks enters the confinement with a few system calls.

#include "Confinement.h"
#include "Landlock.h"
#include "SeccompFilter.h"
#include "SystemCallPolicy.h"

#include <cerrno>
#include <cstdint>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace zov {
namespace {

void forbidNewPrivileges() {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        throw ConfinementError("no_new_privs", errno);
}

// Descriptors that the engine and the C library opened while the context was
// created (randomness, memory statistics, a wake-up eventfd) and any that the
// host left open. The filter denies every use of them already, and the engine
// copes with their absence. A kernel without close_range keeps them open,
// denied all the same.
void closeOtherDescriptors() {
    close_range(STDERR_FILENO + 1, ~0u, 0);
}

// Loads a filter program for every thread of the process (the seccomp system call with
// SECCOMP_FILTER_FLAG_TSYNC). no_new_privs must be set already.
void loadSeccompProgram(const std::vector<sock_filter>& program) {
    const sock_fprog filter{static_cast<unsigned short>(program.size()),
                            const_cast<sock_filter*>(program.data())};
    // A thread that could not be bound too is named by its ID, and nothing is loaded.
    const long result =
        ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &filter);
    if (result != 0)
        throw ConfinementError("seccomp", result < 0 ? errno : EBUSY);
}

class LinuxConfinement final : public PreparedConfinement {
public:
    LinuxConfinement() : ruleset_(makeLandlockRuleset()) {}

    void enter() const override {
        // The compiled program, with the ID of the process that enters it where the build's
        // stands.
        std::vector<sock_filter> program(compiledPolicy.instructions,
                                         compiledPolicy.instructions + compiledPolicy.size);
        const auto self = static_cast<uint32_t>(getpid());
        for (size_t i = 0; i < compiledPolicy.slotCount; ++i)
            program[compiledPolicy.processIdSlots[i]].k = self;
        forbidNewPrivileges();
        restrictWithLandlock(ruleset_);
        closeOtherDescriptors();
        loadSeccompProgram(program);
    }

private:
    UniqueFd ruleset_;
};

} // namespace

std::unique_ptr<PreparedConfinement> prepareConfinement() {
    return std::make_unique<LinuxConfinement>();
}

} // namespace zov
