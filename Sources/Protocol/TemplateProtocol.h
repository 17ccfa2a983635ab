#pragma once

// The control channel between the host library and a template runner: a runner started with the
// one argument `--template`, which starts its engine once and then forks a fresh runner for each
// request of the host's, and never reads a plugin request, a plugin or a fetch reply itself.
//
// The channel is a SOCK_SEQPACKET socket, the template's descriptor::control; each message is one
// ControlMessage, followed for a failure by its text, with descriptors passed beside it
// (SCM_RIGHTS):
//
//   template → host   ready     once, when the engine stands and the confinement is prepared
//   template → host   failed    instead, with the reason as text; the template then exits
//   host → template   fork      with the child's standard input, output and error, and the read
//                               end of its go pipe: the child waits there, before it does
//                               anything else, for the one byte (goByte) that the host writes
//                               once the child is in its memory cgroup, and exits when the pipe
//                               closes without it
//   template → host   forked    value: the child's process ID, with its process descriptor; the
//                               child is the host's own (CLONE_PARENT), which reaps it
//   template → host   refused   value: the errno of why no child was made (EBUSY: a thread of
//                               the engine's was running, and a fork would copy its locks)
//
// The template exits when the host closes its end.

#include <cstddef>
#include <cstdint>

namespace zov::channel::templates {

// The argument that starts a runner as a template.
inline constexpr char roleArgument[] = "--template";

// The template's end of the control channel: a socket, which no other runner is given.
inline constexpr int controlDescriptor = 3;

enum class ControlKind : uint32_t {
    ready = 1,
    failed = 2,
    fork = 3,
    forked = 4,
    refused = 5,
};

struct ControlMessage {
    ControlKind kind;
    int32_t value; // forked: the child's process ID; refused: an errno; otherwise 0
};

// The descriptors that come with a fork request: standard input, output, error, the go pipe.
inline constexpr size_t forkDescriptors = 4;
inline constexpr size_t goPipeIndex = 3;
inline constexpr char goByte = 'g';

// The longest failure text the host reads.
inline constexpr size_t maxFailureText = 4096;

} // namespace zov::channel::templates
