#pragma once

// zov-bench --fork-stress COUNT: COUNT trivial calls back to back through a pool that forks its
// runners from a template, watched for a hang. Not part of the suite.

namespace zov::bench {

// Runs the calls, printing progress and then a summary on standard output. Returns the exit
// status: 0 when every call succeeded and every runner ended as it should, 1 otherwise, and ends
// the process with 1 at once when nothing has moved for thirty seconds.
int runForkStress(long count);

} // namespace zov::bench
