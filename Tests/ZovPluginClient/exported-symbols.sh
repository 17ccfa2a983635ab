#!/usr/bin/env bash
# The host library exports its installed interface and nothing else: every symbol it defines for
# the dynamic linker is one of zov::client's or a function of the C interface, and the C functions
# exported are exactly those that the C header declares. Prints the symbols, and what is wrong.
#
#   exported-symbols.sh LIBRARY C_HEADER
set -eu
symbols="$(nm -D --defined-only -C "$1" | cut -d' ' -f3-)"
[ -n "$symbols" ] || { echo "$1 exports nothing"; exit 1; }
echo "$symbols"
others="$(echo "$symbols" | grep -v -E '^(zov::client::|zov_[a-z0-9_]+$)' || true)"
if [ -n "$others" ]; then
    echo "exported beyond the interface:"
    echo "$others"
    exit 1
fi
exported="$(echo "$symbols" | grep -E '^zov_' | sort)"
declared="$(grep -o -E '\bzov_[a-z0-9_]+\(' "$2" | tr -d '(' | sort -u)"
if [ "$exported" != "$declared" ]; then
    echo "the C functions exported are not those that $2 declares:"
    diff -u --label declared --label exported <(echo "$declared") <(echo "$exported") || true
    exit 1
fi
