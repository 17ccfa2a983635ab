#include "Sandbox.h"

#include "Confinement.h"
#include "RunnerError.h"
#include "WarmUp.h"

#include <optional>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace zov {
namespace {

// Whether the host has written to standard input already: a cold call,
// whose request waits in the pipe.
bool requestIsWaiting() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    return ::poll(&input, 1, 0) > 0;
}

// A confinement that could not be entered, as the runner reports it.
[[noreturn]] void sandboxFailed(const ConfinementError& failure) {
    throw RunnerError("Sandbox failed: " + failure.reason().value_or("unknown"));
}

} // namespace

void enterSandbox(const PreparedConfinement& confinement) {
    try {
        confinement.enter();
    } catch (const ConfinementError& failure) {
        sandboxFailed(failure);
    }
}

void enterSandbox(engine::Context& context) {
    // A runner started ahead of time has time to spare; a cold call would
    // only do the same work twice.
    warmUp(context, !requestIsWaiting());
    std::unique_ptr<PreparedConfinement> confinement;
    try {
        confinement = prepareConfinement();
    } catch (const ConfinementError& failure) {
        sandboxFailed(failure);
    }
    enterSandbox(*confinement);
}

} // namespace zov
