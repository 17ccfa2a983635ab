#pragma once

// The runner's system-call policy: one chain of rules, written with libseccomp, and the BPF
// program that it compiles to when the runner is built.

#include <linux/filter.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zov {

// The policy's program for the process whose ID is `self`, as libseccomp compiles it. Throws
// ConfinementError when libseccomp fails.
std::vector<sock_filter> systemCallPolicy(uint32_t self);

// The instructions of `program`, made for `self`, that compare with the process's own ID: those
// where the program made for another ID differs. Throws ConfinementError when the two programs
// differ anywhere else.
std::vector<size_t> processIdSlots(const std::vector<sock_filter>& program, uint32_t self);

// The policy compiled when the runner was built (PolicyCompiler.cpp writes it): the program for
// the process `builtFor`, and its instructions that hold that ID, where a process puts its own.
// The runner needs neither libseccomp nor its time when it starts.
struct CompiledPolicy {
    const sock_filter* instructions;
    size_t size;
    const size_t* processIdSlots;
    size_t slotCount;
    uint32_t builtFor;
};
extern const CompiledPolicy compiledPolicy;

} // namespace zov
