#pragma once

#include "Confinement.h"
#include "Engine.h"

namespace zov {

// Warms the fresh context up and confines the whole process for the rest of
// its life. Throws RunnerError (code 5) when the confinement cannot be entered.
void enterSandbox(engine::Context& context);

// The second half of enterSandbox, for a template runner, which warms its
// context up once (warmUp), prepares the confinement, and has every runner it
// forks enter it: enters the prepared confinement; throws RunnerError (code 5)
// when it cannot.
void enterSandbox(const PreparedConfinement& confinement);

} // namespace zov
