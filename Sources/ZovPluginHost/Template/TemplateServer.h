#pragma once

// The runner as a template: it starts its engine once and forks a fresh runner for every request
// of the host's (TemplateProtocol.h).

#include "Engine.h"

#include <memory>

namespace zov {

// Prepares the engine and a context as a runner does, warms it up, prepares the confinement and
// serves the host's requests on the control channel until the host closes it, when the template
// exits; a failure before it can serve is reported there, and the template exits too. It never
// reads a request, a plugin or a fetch reply and never runs plugin code.
//
// Returns only in the runners it forks, each the host's child, confined as a runner that the
// host started itself, with the host's pipes for its standard streams and randomness of its own:
// it goes on to read its request. Throws there, as a runner does, when it cannot be confined.
std::unique_ptr<engine::Context> serveAsTemplate();

} // namespace zov
