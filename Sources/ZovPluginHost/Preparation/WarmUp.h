#pragma once

#include "Engine.h"

namespace zov {

// Warms a fresh context up before the process is confined: the warm-up script, which makes the
// engine load what it would otherwise fetch from disk later, and with `rehearse` a plugin call
// rehearsed in a context of its own that is thrown away, which has the engine compile and page in
// what a call runs. Nothing of either reaches the context's globals or the host.
void warmUp(engine::Context& context, bool rehearse);

} // namespace zov
