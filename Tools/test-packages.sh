#!/usr/bin/env bash
# Tests the Debian packages as a user would use them: builds them (Tools/build-packages.sh, which
# also runs lintian), unpacks them into a clean prefix, checks the files that they install, builds
# the example hosts in C++ and C against the installed files only (through the CMake package, and
# in two lines through pkg-config) and runs the Python one with the installed package, checking
# the forecast that each prints; builds the C interface's test program and runs it, and runs a
# Python host and the Python package's tests, with the installed files; then runs the installed
# tools and checks a plugin against the installed declarations of the plugin environment.
#
# The prefix is not the system's, so programs find the installed libraries through
# LD_LIBRARY_PATH, and Python the installed package through PYTHONPATH (and the library through
# its SONAME); the host library finds the installed runner relative to itself, inside the
# prefix. Tools/test-packages-debootstrap.sh does the same with the packages installed by apt
# into a fresh Debian 12 root instead.
#
#   Tools/test-packages.sh [--no-build]   (--no-build: test the packages in build/packages)
set -euo pipefail
cd "$(dirname "$0")/.."
source_tree="$PWD"

if [[ "${1:-}" != "--no-build" ]]; then
    Tools/build-packages.sh
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
libdir="$root/usr/lib/$multiarch"

failures=0
check() {
    local what="$1"
    shift
    if "$@"; then
        echo "ok: $what"
    else
        echo "FAILED: $what"
        failures=$((failures + 1))
    fi
}

echo "=== unpacking into $root"
for package in build/packages/*.deb; do
    [[ "$package" == *-dbgsym_* ]] && continue
    dpkg-deb --extract "$package" "$root"
done

# The files each package must hold, by package.
declare -A expected=(
    [libzovpluginclient1]="./usr/lib/$multiarch/libZovPluginClient.so.1"
    [zov-plugin-host]="./usr/libexec/zov/ZovPluginHost ./usr/sbin/zov-update-zones
        ./usr/share/man/man8/zov-update-zones.8.gz ./usr/share/zov/icu-tz/zoneinfo64.res
        ./usr/share/zov/icu-tz/timezoneTypes.res ./usr/share/zov/icu-tz/metaZones.res
        ./usr/share/zov/icu-tz/windowsZones.res"
    [libzovclassregistry0]="./usr/lib/$multiarch/libZovClassRegistry.so.0"
    [libzovdockkit0]="./usr/lib/$multiarch/libZovDockKit.so.0"
    [zov]="./usr/bin/zov-run ./usr/bin/zov-dock ./usr/bin/zov-bundle
        ./usr/share/man/man1/zov-run.1.gz ./usr/share/man/man1/zov-dock.1.gz
        ./usr/share/man/man1/zov-bundle.1.gz
        ./usr/share/zov/plugin-kit/tsconfig.json ./usr/share/zov/plugin-kit/types/zov/index.d.ts
        ./usr/lib/$multiarch/zov/ZovDockTile.docktileplugin/Contents/Info.plist
        ./usr/lib/$multiarch/zov/ZovDockTile.docktileplugin/Contents/MacOS/libZovDockTile.so
        ./usr/lib/$multiarch/zov/Zov.app/Contents/Info.plist
        ./usr/lib/$multiarch/zov/Zov.app/Contents/Resources/AppIcon.png
        ./usr/lib/$multiarch/zov/Zov.app/Contents/PlugIns/ZovDockTile.docktileplugin/Contents/MacOS/libZovDockTile.so"
    [libzov-dev]="./usr/include/zov/PluginCall.h ./usr/include/zov/RunnerPool.h ./usr/include/zov/ZoneData.h
        ./usr/include/zov/ClassRegistry.h ./usr/include/zov/DockTile.h
        ./usr/lib/$multiarch/libZovPluginClient.so
        ./usr/lib/$multiarch/cmake/ZovPluginClient/ZovPluginClientConfig.cmake
        ./usr/lib/$multiarch/cmake/ZovDockKit/ZovDockKitConfig.cmake
        ./usr/lib/$multiarch/pkgconfig/zov-plugin-client.pc
        ./usr/share/doc/libzov-dev/examples/host/main.cpp
        ./usr/include/zov/zov.h ./usr/share/man/man3/zov.3.gz
        ./usr/share/doc/libzov-dev/examples/host-c/main.c"
    [python3-zov]="./usr/lib/python3/dist-packages/zov/__init__.py
        ./usr/share/doc/python3-zov/examples/host-python/host.py
        ./usr/share/doc/python3-zov/examples/forecast.js"
)
for package in "${!expected[@]}"; do
    listing="$(dpkg-deb --contents build/packages/"$package"_*.deb | awk '{print $6}')"
    for file in ${expected[$package]}; do
        check "$package holds $file" grep -qxF "$file" <<<"$listing"
    done
    check "$package has its copyright file" grep -qxF "./usr/share/doc/$package/copyright" <<<"$listing"
done

# The runner's package makes its zone rules from the machine's tz database whenever tzdata
# changes: a trigger on /usr/share/zoneinfo whose postinst runs zov-update-zones, and a purge that
# removes what it made. dpkg-deb does not run maintainer scripts; the debootstrap test installs.
control="$(dpkg-deb --field build/packages/zov-plugin-host_*.deb Depends)"
check "zov-plugin-host depends on icu-devtools (genrb)" grep -q 'icu-devtools' <<<"$control"
maintainer_script() {
    dpkg-deb --info build/packages/zov-plugin-host_*.deb "$1"
}
triggers_file="$(maintainer_script triggers 2>/dev/null || true)"
check "zov-plugin-host is triggered by changes to /usr/share/zoneinfo" \
    grep -qx 'interest-noawait /usr/share/zoneinfo' <<<"$triggers_file"
postinst="$(maintainer_script postinst 2>/dev/null || true)"
check "its postinst runs zov-update-zones when configured and when triggered" \
    bash -c 'grep -q "configure | triggered)" <<<"$1" && grep -q "zov-update-zones" <<<"$1"' _ \
    "$postinst"
check "its postrm removes /var/lib/zov on purge" \
    grep -q 'rm -rf /var/lib/zov' <<<"$(maintainer_script postrm 2>/dev/null || true)"

# Packages that share a folder (/usr/share/zov, for one) must not both hold a file in it: apt
# would refuse to install the second.
files_in_one_package_each() {
    local twice
    twice="$(for package in build/packages/*.deb; do
        [[ "$package" == *-dbgsym_* ]] && continue
        dpkg-deb --contents "$package" | grep -v '^d' | awk '{print $6}'
    done | sort | uniq -d)"
    [[ -z "$twice" ]] || { echo "$twice"; return 1; }
}
check "no file is in two packages" files_in_one_package_each

# The installed headers are the host's interface: they include one another and the standard
# library only, never the runtime's internals or the libraries it uses inside.
headers_are_self_contained() {
    local bad
    bad="$(grep -h '^#include' "$root"/usr/include/zov/{PluginCall,PluginClientExport,RunnerLocation,RunnerPool,RunnerSettings,ZoneData,zov}.h |
        grep -vE '^#include <(zov/[A-Za-z]+\.h|[a-z_]+|sys/types\.h|stddef\.h|stdint\.h)>$' || true)"
    [[ -z "$bad" ]] || { echo "$bad"; return 1; }
}
check "the host library's headers include nothing but <zov/...> and the standard library" \
    headers_are_self_contained

expected_forecast='{"city":"Berlin","days":["2026-12-10: overcast, -1 to 3 °C","2026-12-11: sunny, -3 to 4 °C"],"warmest":"2026-12-11"}'
examples="$root/usr/share/doc/libzov-dev/examples"
export LD_LIBRARY_PATH="$libdir"
unset ZOV_PLUGIN_HOST

runs_the_forecast() {
    local output
    output="$("$@" "$examples/forecast.js")" || return 1
    [[ "$output" == "$expected_forecast" ]] || { echo "printed: $output"; return 1; }
}

# The README shows the example host as it is, less its opening comment.
readme_shows_the_example() {
    diff <(awk '/^### Use$/ { use = 1 } use && /^```cpp$/ { code = 1; next }
                code && /^```$/ { exit } code { print }' "$source_tree/README.md") \
        <(sed '1,/^$/d' "$examples/host/main.cpp")
}
check "the README shows the example host as it is" readme_shows_the_example

echo "=== the example host through the CMake package"
check "the example host builds with find_package(ZovPluginClient)" \
    cmake -S "$examples/host" -B "$work/host-cmake" -G Ninja \
    -DZovPluginClient_DIR="$libdir/cmake/ZovPluginClient" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
check "... and compiles" cmake --build "$work/host-cmake"
check "... and prints the forecast, with the runner found beside the library" \
    runs_the_forecast "$work/host-cmake/host"

echo "=== the example host through pkg-config"
build_with_pkg_config() {
    # The .pc file names /usr: the sysroot puts the prefix before it.
    local flags
    flags="$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$root" \
        PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 \
        pkg-config --cflags --libs zov-plugin-client)" || return 1
    # shellcheck disable=SC2086 # the flags are words
    c++ -std=c++20 -o "$work/host-pkg-config" "$examples/host/main.cpp" $flags
}
check "the example host builds with pkg-config's flags" build_with_pkg_config
check "... and prints the forecast" runs_the_forecast "$work/host-pkg-config"

echo "=== the example host in C, through the CMake package and through pkg-config"
check "the C example host builds with find_package(ZovPluginClient)" \
    cmake -S "$examples/host-c" -B "$work/host-c-cmake" -G Ninja \
    -DZovPluginClient_DIR="$libdir/cmake/ZovPluginClient" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
check "... and compiles" cmake --build "$work/host-c-cmake"
check "... and prints the forecast" runs_the_forecast "$work/host-c-cmake/host-c"
# The C interface's header must hold in strict C11 with every warning.
compile_c_with_pkg_config() {
    local output="$1" flags
    shift
    flags="$(PKG_CONFIG_LIBDIR="$libdir/pkgconfig" \
        PKG_CONFIG_SYSROOT_DIR="$root" PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 \
        PKG_CONFIG_ALLOW_SYSTEM_LIBS=1 pkg-config --cflags --libs zov-plugin-client)" || return 1
    # shellcheck disable=SC2086 # the flags are words
    cc -std=c11 -Wall -Wextra -Wpedantic -Werror -o "$output" "$@" $flags
}
check "the C example host builds with pkg-config's flags" \
    compile_c_with_pkg_config "$work/host-c-pkg-config" "$examples/host-c/main.c" \
    $(pkg-config --cflags --libs jansson)
check "... and prints the forecast" runs_the_forecast "$work/host-c-pkg-config"

echo "=== a C host: the C interface's tests, against the installed header and library"
check "the C interface's test program builds against the installed files" \
    compile_c_with_pkg_config "$work/c-interface-test" "$source_tree/Tests/ZovPluginClient/CInterfaceTest.c" \
    -pthread
check "... and passes: a fetch, a plugin error, the time and memory limits, the usage" \
    "$work/c-interface-test"

echo "=== the Python package, from the installed files"
python_dir="$root/usr/lib/python3/dist-packages"
python_examples="$root/usr/share/doc/python3-zov/examples"
# The library by its SONAME, as an installed package finds it: not one a variable names.
unset ZOV_PLUGIN_CLIENT_LIBRARY
installed_python() {
    PYTHONPATH="$python_dir" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 "$@"
}
check "the Python example host prints the forecast" \
    runs_the_forecast installed_python "$python_examples/host-python/host.py"
check "a Python host makes a call with a fetch, a plugin error and the time and memory limits" \
    installed_python "$source_tree/Tests/Install/python-host.py" "$source_tree/Tests/ZovRun/memory-bomb.js"
check "the Python package's tests pass with the installed package" \
    installed_python -m pytest -p no:cacheprovider -q "$source_tree/Tests/Python"

echo "=== the installed tools"
# The version of every package built from this tree.
version="$(dpkg-deb -f build/packages/zov_*.deb Version)"
runs_zov_run() {
    local output
    output="$("$root/usr/bin/zov-run" "$source_tree/examples/forecast.js" summary \
        '{"city": "Berlin"}' --replies "$source_tree/examples/forecast-replies.json")" || return 1
    [[ "$output" == '{"city":"Berlin",'* ]] || { echo "printed: $output"; return 1; }
}
check "zov-run calls the sample plugin with the installed runner" runs_zov_run
check "zov-run --help prints the usage on standard output" \
    bash -c '"$1" --help 2>/dev/null | head -1 | grep -q "^usage: zov-run "' _ "$root/usr/bin/zov-run"
check "zov-dock --version prints the version" \
    bash -c '[[ "$("$1" --version)" == "zov-dock $2" ]]' _ "$root/usr/bin/zov-dock" \
    "$version"
for page in man1/zov-run.1 man1/zov-dock.1 man1/zov-bundle.1 man3/zov.3 man8/zov-update-zones.8; do
    check "man $page renders without warnings" bash -c \
        'out="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null)" && [[ -z "$out" ]]' \
        _ "$root/usr/share/man/$page.gz"
    check "... and names the version it comes with, Zov $version" bash -c \
        'zcat "$1" | grep -q "^\.TH .* \"Zov $2\" "' _ "$root/usr/share/man/$page.gz" "$version"
done

# zov-update-zones, run from the prefix as the postinst runs it: its default folders lie beside
# it, so it makes the prefix's var/lib/zov/icu-tz from the machine's tz database, which the
# installed runner then prefers to the shipped files.
check "zov-update-zones makes the zone rules from the machine's tz database" \
    bash -c '"$1/usr/sbin/zov-update-zones" >/dev/null && [[ -s "$1/var/lib/zov/icu-tz/zoneinfo64.res" ]]' \
    _ "$root"
reports_the_zone_rules() {
    local errors release
    release="$(awk '$1 == "#" && $2 == "version" { print $3; exit }' /usr/share/zoneinfo/tzdata.zi)"
    errors="$("$root/usr/bin/zov-run" "$source_tree/examples/forecast.js" summary '{"city": "Berlin"}' \
        --replies "$source_tree/examples/forecast-replies.json" --verbose 2>&1 >/dev/null)" || return 1
    [[ "$errors" == "zone data: $root/var/lib/zov/icu-tz (tz $release), made from the machine's tz database"* ]] ||
        { echo "printed: $errors"; return 1; }
}
check "... which the installed runner reads, as zov-run --verbose says" reports_the_zone_rules
check "zov-update-zones --version prints the version" \
    bash -c '[[ "$("$1" --version)" == "zov-update-zones $2" ]]' _ "$root/usr/sbin/zov-update-zones" \
    "$version"

# A plugin module with a library from node_modules, as the tests of the source tree bundle it.
bundles_a_plugin_module() {
    local output
    "$root/usr/bin/zov-bundle" "$source_tree/Tests/ZovBundle/slugs/plugin.js" -o "$work/slugs.js" &&
        output="$("$root/usr/bin/zov-run" "$work/slugs.js" articles '{"section": "city"}' \
            --replies "$source_tree/Tests/ZovBundle/slugs/replies.json")" || return 1
    [[ "$output" == '[{"slug":"zuricher-strasse-oresund-fahre-kommt",'* ]] || { echo "printed: $output"; return 1; }
}
check "zov-bundle bundles a plugin module that the installed zov-run calls" bundles_a_plugin_module
check "zov-bundle --version prints the version" \
    bash -c '[[ "$("$1" --version)" == "zov-bundle $2" ]]' _ "$root/usr/bin/zov-bundle" \
    "$version"

# The typed plugin of the source tree against the installed declarations and compiler options,
# and a plugin that uses what the runner does not have, against them too: tsc's exit status and
# what it prints, for the files given.
type_checks_with_the_installed_kit() {
    local project="$work/typed" want_status="$1" want_output="$2"
    shift 2
    mkdir -p "$project"
    printf '{"extends": "%s", "files": [%s]}\n' "$root/usr/share/zov/plugin-kit/tsconfig.json" \
        "$(printf '"%s",' "$@" | sed 's/,$//')" >"$project/tsconfig.json"
    local output status=0
    output="$(tsc -p "$project" 2>&1)" || status=$?
    [[ "$status" == "$want_status" && "$output" =~ $want_output ]] ||
        { echo "tsc: exit status $status: $output"; return 1; }
}
check "a plugin type-checks against the installed plugin kit" \
    type_checks_with_the_installed_kit 0 '^$' "$source_tree"/Tests/PluginKit/typed/{plugin,forecast}.ts
check "... and setTimeout is a type error there" \
    type_checks_with_the_installed_kit 2 "waits-with-set-timeout\\.ts\\([0-9]+,[0-9]+\\): error TS2304: Cannot find name 'setTimeout'\\.$" \
    "$source_tree/Tests/PluginKit/faulty/waits-with-set-timeout.ts"

shows_the_example_application() {
    local tile="$work/tile.png" plugin="$libdir/zov/Zov.app/Contents/PlugIns/ZovDockTile.docktileplugin"
    local fifo="$work/dock-output"
    mkfifo "$fifo"
    XDG_CONFIG_HOME="$work/config" DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
        "$root/usr/bin/zov-dock" "$plugin" --out "$tile" >"$fifo" 2>"$work/dock-errors" &
    local dock=$! line ready=false
    while IFS= read -r -t 30 line; do
        if [[ "$line" == ready ]]; then
            ready=true
            break
        fi
    done <"$fifo"
    kill -TERM "$dock"
    wait "$dock" || true
    $ready && [[ -s "$tile" ]] && [[ ! -s "$work/dock-errors" ]] &&
        cmp -s <(file -b "$tile") <(echo "PNG image data, 128 x 128, 8-bit/color RGBA, non-interlaced")
}
check "zov-dock shows the example application's icon" shows_the_example_application

echo "=== $failures failed"
((failures == 0))
