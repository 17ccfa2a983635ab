#pragma once

// The one operation that confines the whole process. The runner links the
// platform's implementation; a test build can link a stand-in instead.

#include "RunnerError.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>

namespace zov {

// Why the confinement could not be entered: the step that failed and the
// system's reason, as in "Landlock: Operation not permitted"; none when the
// platform gives no reason.
class ConfinementError : public Failure {
public:
    explicit ConfinementError(std::optional<std::string> reason)
        : Failure(reason.value_or("")), hasReason_(reason.has_value()) {}
    // A step and the errno it failed with.
    ConfinementError(const char* step, int error)
        : ConfinementError(std::string(step) + ": " + std::strerror(error)) {}

    std::optional<std::string> reason() const {
        return hasReason_ ? std::optional<std::string>(message()) : std::nullopt;
    }

private:
    bool hasReason_;
};

// The confinement made ready ahead of time, as far as it can be before it is
// entered (on Linux the Landlock ruleset and the system-call filter's program),
// so that a runner forked from a template enters it with a few system calls.
class PreparedConfinement {
public:
    virtual ~PreparedConfinement() = default;

    // Confines the calling process for the rest of its life: afterwards it can
    // compute, allocate memory, read its standard input, write its standard
    // output and exit, and nothing else. Throws ConfinementError when the
    // confinement is not in force.
    virtual void enter() const = 0;
};

// The confinement, for this process or the children it forks, each of which
// may enter it. Throws ConfinementError when it cannot even be prepared.
std::unique_ptr<PreparedConfinement> prepareConfinement();

// Confines the whole process for the rest of its life (PreparedConfinement::enter).
inline void confineProcess() {
    prepareConfinement()->enter();
}

} // namespace zov
