#pragma once

// The environment a runner starts with.

#include <string>
#include <vector>

namespace zov::client {

// The host's environment without its JSC_* variables, which tune the engine and are no host's
// business inside the confined runner; with `jit` false, JSC_useJIT=false turns the engine's JIT
// off, so that the runner has no memory that is both writable and executable. Unless the host
// names ICU's zone files itself, ICU_TIMEZONE_FILES_DIR names those that the runner `runnerPath`
// would choose (chooseZoneFiles), checked here once for each state of the generated ones rather
// than by every runner as it starts.
std::vector<std::string> runnerEnvironment(bool jit, const std::string& runnerPath);

} // namespace zov::client
