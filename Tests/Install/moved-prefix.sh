#!/bin/sh
# An installation into a prefix of the user's own works without LD_LIBRARY_PATH, and still works
# after the prefix has been moved as a whole: the programs find the libraries, and the host
# library finds the runner, relative to themselves.
#
#   moved-prefix.sh BUILD_DIR SOURCE_DIR
set -eu
build="$1"
source="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
unset LD_LIBRARY_PATH ZOV_PLUGIN_HOST

"$work/moved/bin/zov-run" --version
"$work/moved/bin/zov-run" "$source/examples/forecast.js" summary '{"city":"Berlin"}' \
    --replies "$source/examples/forecast-replies.json"
"$work/moved/bin/zov-dock" --version
