#!/usr/bin/env bash
# Tests the Debian packages the long way: a fresh, up-to-date Debian 12 root made with
# debootstrap (Tools/fresh-root.sh), the packages installed there with apt (which fetches their
# Depends), then, inside the root, the example hosts in C++ and C built against the installed
# files only and run, the Python one run with python3-zov, and the installed tools and manual
# pages used (zov-bundle with the packages that zov recommends); the runner's zone rules made at
# installation and again when tzdata is installed, and removed by a purge. The runtime
# alone (-DBUILD_TESTING=OFF) is built there first from this tree with nothing more than the
# packaging's Build-Depends installed. Needs root and Debian's package mirror; takes minutes.
# Tools/test-packages.sh is the fast variant that the test suite runs.
#
#   Tools/test-packages-debootstrap.sh [--no-build] [MIRROR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=true
if [[ "${1:-}" == "--no-build" ]]; then
    build=false
    shift
fi
mirror="${1:-http://deb.debian.org/debian}"
source Tools/fresh-root.sh

$build && Tools/build-packages.sh
make_fresh_root test-packages-debootstrap "$mirror"
mkdir -p "$root/packages"
find build/packages -name '*.deb' ! -name '*-dbgsym_*' -exec cp -t "$root/packages" {} +

# First, with nothing of the runtime installed, so that no installed header can stand in for
# one of the tree's.
in_root '
    apt-get update -qq
    apt-get build-dep -y -qq --no-install-recommends /source >/dev/null
    cmake -S /source -B /tmp/runtime -G Ninja -DBUILD_TESTING=OFF \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build /tmp/runtime >/dev/null
    [[ -x /tmp/runtime/libexec/zov/ZovPluginHost && -x /tmp/runtime/bin/zov-run ]]
'
echo "=== ok: the runtime alone builds with only the Build-Depends installed"

in_root '
    apt-get install -y -qq --no-install-recommends /packages/*.deb \
        g++ cmake ninja-build pkg-config nlohmann-json3-dev libjansson-dev man-db esbuild jq >/dev/null
    [[ -x /usr/libexec/zov/ZovPluginHost ]]

    examples=/usr/share/doc/libzov-dev/examples
    expected="{\"city\":\"Berlin\",\"days\":[\"2026-12-10: overcast, -1 to 3 °C\",\"2026-12-11: sunny, -3 to 4 °C\"],\"warmest\":\"2026-12-11\"}"

    cmake -S $examples/host -B /tmp/host -G Ninja >/dev/null
    cmake --build /tmp/host >/dev/null
    [[ "$(/tmp/host/host $examples/forecast.js)" == "$expected" ]]
    echo "ok: the example host, built with the CMake package, prints the forecast"

    c++ -std=c++20 -o /tmp/host-pc $examples/host/main.cpp $(pkg-config --cflags --libs zov-plugin-client)
    [[ "$(/tmp/host-pc $examples/forecast.js)" == "$expected" ]]
    echo "ok: the example host, built with pkg-config, prints the forecast"

    cmake -S $examples/host-c -B /tmp/host-c -G Ninja >/dev/null
    cmake --build /tmp/host-c >/dev/null
    [[ "$(/tmp/host-c/host-c $examples/forecast.js)" == "$expected" ]]
    echo "ok: the C example host, built with the CMake package, prints the forecast"

    python_examples=/usr/share/doc/python3-zov/examples
    [[ "$(python3 $python_examples/host-python/host.py $python_examples/forecast.js)" == "$expected" ]]
    echo "ok: the Python example host prints the forecast with python3-zov"

    [[ "$(zov-run --help)" == "usage: zov-run "* ]]
    [[ "$(zov-dock --version)" == "zov-dock "* ]]
    # A page as one line, its spaces as one: man justifies the lines it breaks.
    page() { MANWIDTH=80 man "$@" | tr -s "[:space:]" " "; }
    [[ "$(page zov-run)" == *"zov-run - call a method of a Zov plugin"* ]]
    [[ "$(page zov-update-zones)" == *"zov-update-zones - make the zone rules"* ]]
    [[ "$(page 3 zov)" == *"zov - call methods of sandboxed Zov plugins from C"* ]]
    echo "ok: zov-run --help, zov-dock --version, man zov-run, man zov-update-zones and man 3 zov"

    slugs=/source/Tests/ZovBundle/slugs
    zov-bundle $slugs/plugin.js -o /tmp/slugs.js
    [[ "$(zov-run /tmp/slugs.js articles "{\"section\": \"city\"}" --replies $slugs/replies.json)" == \
        "[{\"slug\":\"zuricher-strasse-oresund-fahre-kommt\","* ]]
    echo "ok: zov-bundle, with the esbuild and jq that the zov package recommends, bundles a plugin that zov-run calls"
'

# The runner's zone rules: made from the root's tzdata when the package was configured, read by
# the runner, made again when tzdata is installed again (the trigger), removed by a purge.
in_root '
    release="$(awk "\$1 == \"#\" && \$2 == \"version\" { print \$3; exit }" /usr/share/zoneinfo/tzdata.zi)"
    grep -qx "release $release" /var/lib/zov/icu-tz/origin
    for file in zoneinfo64 timezoneTypes metaZones windowsZones; do
        [[ -s /var/lib/zov/icu-tz/$file.res ]]
    done
    verbose="$(zov-run /usr/share/doc/libzov-dev/examples/forecast.js summary "{\"city\": \"Berlin\"}" \
        --verbose 2>&1 >/dev/null || true)"
    [[ "$verbose" == "zone data: /var/lib/zov/icu-tz (tz $release), made from the machine'"'"'s tz database"* ]]
    echo "ok: installing made /var/lib/zov/icu-tz from tzdata $release, which the runner reads"

    # Another tzdata version when the mirror has one, else the same again: either way dpkg
    # runs the trigger, which makes a new folder in place of the old one.
    before="$(stat -c %i /var/lib/zov/icu-tz)"
    installed="$(dpkg-query -W -f "\${Version}" tzdata)"
    other="$(apt-cache madison tzdata | awk "{ print \$3 }" | grep -vxF "$installed" | head -1 || true)"
    if [[ -n "$other" ]]; then
        apt-get install -y -qq --allow-downgrades "tzdata=$other" >/dev/null
    else
        apt-get install -y -qq --reinstall tzdata >/dev/null
    fi
    release="$(awk "\$1 == \"#\" && \$2 == \"version\" { print \$3; exit }" /usr/share/zoneinfo/tzdata.zi)"
    [[ "$(stat -c %i /var/lib/zov/icu-tz)" != "$before" ]]
    grep -qx "release $release" /var/lib/zov/icu-tz/origin
    echo "ok: installing tzdata ${other:-$installed} again made /var/lib/zov/icu-tz from tzdata $release"

    apt-get purge -y -qq zov-plugin-host >/dev/null
    [[ ! -e /var/lib/zov ]]
    echo "ok: purging zov-plugin-host removed /var/lib/zov"
'
echo "=== ok: the packages install and work in a fresh Debian 12 root"
