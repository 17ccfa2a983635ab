#include "TemplateServer.h"

#include "AddressSpaceLimit.h"
#include "ChildRandomness.h"
#include "DescriptorPassing.h"
#include "EngineSetup.h"
#include "RunnerError.h"
#include "Sandbox.h"
#include "TemplateProtocol.h"
#include "UniqueFd.h"
#include "WarmUp.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace zov {

namespace {

using namespace channel::templates;

constexpr int control = controlDescriptor;

void send(ControlKind kind, int32_t value = 0, const std::string& text = {},
          std::vector<int> descriptors = {}) {
    std::string message(sizeof(ControlMessage), '\0');
    const ControlMessage header{kind, value};
    std::memcpy(message.data(), &header, sizeof header);
    message += text.substr(0, maxFailureText);
    // A host that has gone cannot be told anything: it closed the channel, and the template
    // finds that out at its next receive.
    sendWithDescriptors(control, message.data(), message.size(), descriptors);
}

// The number of threads of this process, from /proc/self/stat; -1 when it cannot be read.
class ThreadCount {
public:
    ThreadCount() : stat_(::open("/proc/self/stat", O_RDONLY | O_CLOEXEC)) {}

    long operator()() const {
        char text[1024];
        const ssize_t count = ::pread(stat_.get(), text, sizeof text - 1, 0);
        if (count <= 0)
            return -1;
        text[count] = '\0';
        // After the command name, which may hold anything, in parentheses: num_threads is the
        // eighteenth field.
        const char* field = std::strrchr(text, ')');
        for (int i = 0; field && i < 18; ++i)
            field = std::strchr(field + 1, ' ');
        return field ? std::strtol(field + 1, nullptr, 10) : -1;
    }

private:
    UniqueFd stat_;
};

// Keeps this process at one thread, the one that forks. The allocator's thread is suspended once,
// before the first fork whether or not it has started yet, and stays so for the template's life;
// each child resumes it for itself, as the allocator wants each resume to match a suspend.
class SingleThread {
public:
    // Whether the process has one thread, after waiting at most `patience` for the allocator's
    // thread to end.
    bool reached(std::chrono::milliseconds patience) {
        if (!suspendTried_) {
            suspendTried_ = true;
            allocatorSuspended_ = engine::suspendAllocatorThread();
        }
        const auto giveUp = std::chrono::steady_clock::now() + patience;
        for (;;) {
            if (threads_() == 1)
                return true;
            if (std::chrono::steady_clock::now() >= giveUp)
                return false;
            ::usleep(1000);
        }
    }

    // In a child: the allocator's thread back, where this process suspended it.
    void resumeInChild() const {
        if (allocatorSuspended_)
            engine::resumeAllocatorThread();
    }

private:
    ThreadCount threads_;
    bool suspendTried_ = false;
    bool allocatorSuspended_ = false;
};

// The arguments of clone3 as its first version (Linux 5.3) has them; <linux/sched.h>, which
// declares them too, cannot be included beside <sched.h>.
struct CloneArguments {
    uint64_t flags;
    uint64_t pidfd;
    uint64_t childTid;
    uint64_t parentTid;
    uint64_t exitSignal;
    uint64_t stack;
    uint64_t stackSize;
    uint64_t tls;
};

// A child of the host's, as a fork of this process: CLONE_PARENT makes the template's parent the
// child's, so that the host reaps it through the process descriptor (CLONE_PIDFD) handed to it.
// The C library's fork cannot do that; this is a plain copy of the one thread, which runs no fork
// handlers (no library of the runner registers any that it needs: the template has one thread
// and holds no lock when it forks). Returns as fork does.
pid_t forkForHost(int& processFd) {
    // With CLONE_PARENT the child's exit signal is the template's own (SIGCHLD), and clone3 wants
    // none given.
    CloneArguments arguments{};
    arguments.flags = CLONE_PARENT | CLONE_PIDFD;
    arguments.pidfd = reinterpret_cast<uintptr_t>(&processFd);
    return static_cast<pid_t>(::syscall(SYS_clone3, &arguments, sizeof arguments));
}

// Whether the host said go on the pipe: once, after it has put this child in its memory cgroup,
// so that nothing the child does is charged elsewhere.
bool hostSaidGo(int goPipe) {
    char byte = 0;
    ssize_t count;
    do {
        count = ::read(goPipe, &byte, 1);
    } while (count < 0 && errno == EINTR);
    return count == 1 && byte == goByte;
}

// What a forked child does before it is a runner like any other: waits for the host's go, takes
// the host's pipes for its standard streams, draws randomness of its own, has the allocator's
// thread back, and enters the confinement.
void becomeRunner(std::vector<UniqueFd>& received, pid_t host, engine::Context& context,
                  const SingleThread& singleThread, const PreparedConfinement& confinement) {
    // The parent-death signal follows the host's thread that started the template, as for any
    // runner; a host that ended before this line cannot send it any more.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != host || !hostSaidGo(received[goPipeIndex].get()))
        _exit(EXIT_FAILURE);
    for (int target = 0; target < 3; ++target) {
        if (::dup3(received[static_cast<size_t>(target)].get(), target, 0) != target)
            throw RunnerError(std::string("Taking the host's pipes failed: ") +
                              std::strerror(errno));
    }
    received.clear();
    giveOwnRandomness(context);
    singleThread.resumeInChild();
    // Closes every other descriptor: the control channel, the copies of the pipes.
    enterSandbox(confinement);
}

} // namespace

std::unique_ptr<engine::Context> serveAsTemplate() {
    const pid_t host = ::getppid();
    std::unique_ptr<engine::Context> context;
    std::unique_ptr<PreparedConfinement> confinement;
    try {
        checkAddressSpaceLimit();
        prepareEngine();
        context = engine::Context::create();
        if (!context)
            throw RunnerError(invalidInvocation);
        warmUp(*context, true);
        confinement = prepareConfinement();
        // Neither the template nor anything it starts may gain privileges.
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
            throw ConfinementError("no_new_privs", errno);
    } catch (const Failure& failure) {
        send(ControlKind::failed, 0, failure.message());
        _exit(EXIT_FAILURE);
    } catch (const std::exception& failure) {
        send(ControlKind::failed, 0, failure.what());
        _exit(EXIT_FAILURE);
    }
    // The engine's only other thread, the allocator's, is stopped while the template forks: it
    // stands once that thread has ended.
    SingleThread singleThread;
    if (!singleThread.reached(std::chrono::seconds(5))) {
        send(ControlKind::failed, 0, "A thread of the engine's did not end");
        _exit(EXIT_FAILURE);
    }
    send(ControlKind::ready);

    for (;;) {
        ControlMessage request{};
        std::vector<UniqueFd> descriptors;
        const ssize_t received =
            receiveWithDescriptors(control, &request, sizeof request, descriptors);
        if (received == 0 || (received < 0 && errno != EMSGSIZE))
            _exit(EXIT_SUCCESS); // the host closed the channel
        if (received != sizeof request || request.kind != ControlKind::fork ||
            descriptors.size() != forkDescriptors) {
            send(ControlKind::refused, EPROTO);
            continue;
        }
        // A fork copies one thread and every lock: with another thread running, one of its
        // locks could be copied held, for ever.
        if (!singleThread.reached(std::chrono::milliseconds(100))) {
            send(ControlKind::refused, EBUSY);
            continue;
        }
        int processFd = -1;
        const pid_t child = forkForHost(processFd);
        if (child == 0) {
            becomeRunner(descriptors, host, *context, singleThread, *confinement);
            return context;
        }
        if (child < 0) {
            send(ControlKind::refused, errno);
            continue;
        }
        const UniqueFd childFd(processFd);
        send(ControlKind::forked, child, {}, {childFd.get()});
    }
}

} // namespace zov
