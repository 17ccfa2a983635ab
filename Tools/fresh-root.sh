# Sourced by the scripts that test in a fresh Debian 12 root: make_fresh_root makes one with
# debootstrap (minbase) and the distribution's current updates, mounts what programs there
# expect, copies the tree as it is committed to /source, and removes it all when the script
# exits; in_root runs a bash script there with a clean environment.
#
#   make_fresh_root NAME MIRROR   (NAME: the calling script's, for its messages)

make_fresh_root() {
    local name="$1" mirror="$2"
    if ((EUID != 0)); then
        echo "$name: needs root (debootstrap, mounts and chroot)" >&2
        exit 2
    fi
    if ! command -v debootstrap >/dev/null; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap
    fi

    root="$(mktemp -d /var/tmp/zov-fresh-root.XXXXXX)"
    chmod 755 "$root" # the root's own folder: readable by the root's users too
    mounted=()
    trap remove_fresh_root EXIT

    debootstrap --variant=minbase bookworm "$root" "$mirror" >/dev/null
    cat >"$root/etc/apt/sources.list" <<SOURCES
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb http://deb.debian.org/debian-security bookworm-security main
SOURCES
    cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
    mount_in_root proc -t proc proc
    mount_in_root sys --rbind /sys
    mount_in_root dev --rbind /dev
    mount_in_root tmp -t tmpfs tmpfs

    mkdir -p "$root/source"
    git ls-files -z | xargs -0 cp --parents -t "$root/source"
    in_root 'apt-get update -qq && apt-get upgrade -y -qq >/dev/null'
}

mount_in_root() {
    local target="$root/$1"
    shift
    mkdir -p "$target"
    mount "$@" "$target"
    mounted+=("$target")
}

remove_fresh_root() {
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
        umount -l "${mounted[i]}" 2>/dev/null || true
    done
    rm -rf --one-file-system "$root"
}

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive bash -euo pipefail -c "$1"
}
