#pragma once

// The conversation with one runner: the request line in, each fetch line answered, the final
// line and the runner's end out, within the caller's bounds of time and output. It runs on the
// caller's thread, on a runner that the supervisor lends it.

#include "RunnerProcess.h"

#include <zov/PluginCall.h>

#include <string_view>

namespace zov::client {

// Runs one call on `runner`, which has never been given a request: limits its CPU time, writes
// `request` (one line, without line feed), answers fetches, and returns as soon as the final line
// has been read and checked, when the runner goes back to the supervisor to be reaped in the
// background. A call that fails has waited for the runner's end.
Outcome call(RunnerProcess runner, std::string_view request, const CallOptions& options);

} // namespace zov::client
