#pragma once

// The one operation that confines the whole process. The runner links the
// platform's implementation; a test build can link a stand-in instead.

#include "RunnerError.h"

#include <cstring>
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

// Confines the whole process for the rest of its life: afterwards it can
// compute, allocate memory, read its standard input, write its standard
// output and exit, and nothing else. Throws ConfinementError when the
// confinement is not in force.
void confineProcess();

} // namespace zov
