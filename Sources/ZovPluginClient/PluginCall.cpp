/*
 * Runs one plugin call on a runner process freshly started from the given settings.
 */
#include "Exchange.h"

#include <zov/PluginCall.h>

namespace zov::client {

Outcome call(std::string_view request, const CallOptions& options, const RunnerSettings& runner) {
    return call(RunnerProcess::start(runner), request, options);
}

} // namespace zov::client
