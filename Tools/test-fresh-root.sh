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

mirror="${1:-http://deb.debian.org/debian}"
if ((EUID != 0)); then
    echo "test-fresh-root: needs root (debootstrap, mounts and chroot)" >&2
    exit 2
fi
if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
fi

root="$(mktemp -d /var/tmp/zov-fresh-root.XXXXXX)"
chmod 755 "$root"
mounted=()
cleanup() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[i]}" 2>/dev/null || true
    done
    rm -rf --one-file-system "$root"
}
trap cleanup EXIT
mount_in_root() {
    local target="$root/$1"
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    mounted+=("$target")
}

start=$SECONDS
debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
EOF
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
mount_in_root proc -t proc proc
mount_in_root sys --rbind /sys
mount_in_root dev --rbind /dev
mount_in_root tmp -t tmpfs tmpfs

# The tree as it is committed, without what earlier builds left.
mkdir -p "$root/source"
git ls-files -z | xargs -0 cp --parents -t "$root/source"

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive bash -euo pipefail -c "$1"
}
in_root 'apt-get update -qq && apt-get upgrade -y -qq >/dev/null'
echo "=== a fresh Debian 12 root with tzdata $(in_root 'dpkg-query -W -f "\${Version}" tzdata'), \
made in $((SECONDS - start)) s"

status=0
tests=$SECONDS
in_root 'cd /source && Tools/run-tests.sh' || status=$?
echo "=== the test command took $((SECONDS - tests)) s in the fresh root (exit status $status); \
$((SECONDS - start)) s in all"
exit "$status"
