#!/usr/bin/env bash
# Runs the README's test command, Tools/run-tests.sh, as a new user would: in a fresh Debian 12
# root made with debootstrap (minbase), with the distribution's current updates (bookworm-updates
# and bookworm-security) installed, and nothing else; the command itself installs what it needs.
# Needs root and Debian's mirror; takes as long as the test command and a few minutes more.
#
#   Tools/test-fresh-root.sh [MIRROR]
#
# Exit status: the test command's.
set -euo pipefail
cd "$(dirname "$0")/.."
source Tools/fresh-root.sh

start=$SECONDS
make_fresh_root test-fresh-root "${1:-http://deb.debian.org/debian}"
echo "=== a fresh Debian 12 root with tzdata $(in_root 'dpkg-query -W -f "\${Version}" tzdata'), \
made in $((SECONDS - start)) s"

status=0
tests=$SECONDS
in_root 'cd /source && Tools/run-tests.sh' || status=$?
echo "=== the test command took $((SECONDS - tests)) s in the fresh root (exit status $status); \
$((SECONDS - start)) s in all"
exit "$status"
