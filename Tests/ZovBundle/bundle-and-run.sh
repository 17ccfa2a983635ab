#!/usr/bin/env bash
# Bundles a plugin module with zov-bundle and calls a method of the bundle through zov-run, as a
# plugin author does. Prints what both commands print (zov-bundle's standard error too), then the
# exit status of the last one that ran.
#
#   bundle-and-run.sh ZOV_BUNDLE ZOV_RUN BUNDLE ENTRY [BUNDLE_OPTIONS...] -- METHOD [ZOV_RUN_ARGS...]
#
# The bundle is BUNDLE: zov-bundle writes it there when BUNDLE_OPTIONS say -o BUNDLE, else on its
# standard output, which goes there.
set -uo pipefail
zov_bundle="$1" zov_run="$2" bundle="$3"
shift 3
bundle_args=()
while (($# > 0)) && [[ "$1" != -- ]]; do
    bundle_args+=("$1")
    shift
done
shift

rm -f "$bundle" "$bundle.printed"
"$zov_bundle" "${bundle_args[@]}" >"$bundle.printed"
status=$?
if ((status != 0)); then
    echo "exit status $status"
    exit 0
fi
[[ -s "$bundle.printed" ]] && mv "$bundle.printed" "$bundle"
"$zov_run" "$bundle" "$@" 2>&1
echo "exit status $?"
