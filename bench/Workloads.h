#pragma once

// Plugins that compute, where the engine's JIT pays: a SHA-256 written in JavaScript, a chain of
// regular expressions over a log, and JSON.parse with JSON.stringify of a large text. Each takes
// its text as its input, the same through the runner and in the engine alone.

#include <cstddef>
#include <string>
#include <vector>

namespace zov::bench {

struct Workload {
    std::string name;     // also the plugin's method
    std::string input;    // the text the method takes
    std::string expected; // how its result (JSON text) begins, as far as that is known beforehand
};

// The plugin whose methods the workloads call.
const std::string& workloadPlugin();

// The three workloads, with texts of the given sizes: hashed, searched, parsed.
std::vector<Workload> workloads(size_t hashedBytes, size_t searchedBytes, size_t parsedBytes);

// zov-bench --engine-workload [--engine-defaults]: the engine alone in this process, set up as
// the runner sets it up, or with the engine's own default options. Reads one request line on
// standard input as a runner does, makes a fresh context, evaluates the plugin and times its
// method's call on the input, alone; writes the result line
// {"json": "{\"ms\": TIME, \"result\": RESULT}", "type": "result"}, or an error line. The JIT is
// the environment's choice (JSC_useJIT), which the host library sets as for a runner.
int runEngineWorkload(bool runnerOptions);

} // namespace zov::bench
