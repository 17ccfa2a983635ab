#pragma once

#include "UniqueFd.h"

namespace zov {

// A Landlock ruleset that handles every access right and scope that the kernel's Landlock ABI
// knows and grants none: no file, no TCP port, no abstract UNIX socket and no signal to a process
// outside. None (an empty descriptor) on a kernel without Landlock, or with it disabled. A kernel
// that reports Landlock but refuses the ruleset throws ConfinementError ("Landlock ruleset: …").
UniqueFd makeLandlockRuleset();

// Restricts the calling thread, and every thread it starts later, with the ruleset; nothing for
// none. Throws ConfinementError ("Landlock: …") when the kernel refuses.
void restrictWithLandlock(const UniqueFd& ruleset);

} // namespace zov
