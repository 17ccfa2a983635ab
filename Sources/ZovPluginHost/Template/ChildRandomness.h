#pragma once

#include "Engine.h"

namespace zov {

// Gives a runner forked from a template randomness of its own. The engine seeds every context's
// Math.random once, from one generator per process, and offers no way to seed it again: every
// child of a template would draw the same numbers as its siblings. So each child replaces
// Math.random with a function that behaves as the built-in does (uniform doubles in [0, 1), and
// to scripts a built-in function of the same name), drawing from a generator seeded from the
// kernel in the child. Throws std::system_error when the kernel gives no randomness.
void giveOwnRandomness(engine::Context& context);

} // namespace zov
