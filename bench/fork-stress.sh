#!/usr/bin/env bash
# Forks COUNT runners (default 100000) from templates, one trivial call after another through a
# pool, and fails when a call or a runner's end makes no progress for thirty seconds, when a call
# fails, or when a runner ends wrongly. Prints forks per second, the templates replaced (one
# after every 1000 children) and the host's memory and descriptors before and after. Not part of
# the test suite nor of bench/run.sh: 100000 forks take some minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

count="${1:-100000}"
if [[ ! "$count" =~ ^[1-9][0-9]*$ ]]; then
    echo "usage: $0 [COUNT]" >&2
    exit 2
fi

Tools/setup-debian.sh
cmake --preset release >/dev/null
cmake --build --preset release --target zov-bench
exec build/release/bin/zov-bench --fork-stress "$count"
