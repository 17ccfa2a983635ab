#!/bin/sh
# The host library exports its installed interface and nothing else: every symbol it defines for
# the dynamic linker is one of zov::client's. Prints the others, and fails when there are any.
#
#   exported-symbols.sh LIBRARY
set -eu
symbols="$(nm -D --defined-only -C "$1" | cut -d' ' -f3-)"
[ -n "$symbols" ] || { echo "$1 exports nothing"; exit 1; }
echo "$symbols"
others="$(echo "$symbols" | grep -v -E '^zov::client::' || true)"
if [ -n "$others" ]; then
    echo "exported beyond the interface:"
    echo "$others"
    exit 1
fi
