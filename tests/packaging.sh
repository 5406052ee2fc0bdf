#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The files of the desktop program and the Debian package, checked as a distribution would: the
# desktop entry, the AppStream metainfo and the manual page by their validators; then the package
# that `cpack -G DEB` makes of BUILD_DIR, by lintian, by its contents and dependencies, and by
# installing it with apt-get into a fresh minimal Debian 12 root and running `tarvok --version`.
# Needs root (the fresh root is a chroot) and the Debian mirror. Ends with "packaging: N passed,
# N failed" and a non-zero status on any failure.
# Usage: tests/packaging.sh BUILD_DIR
set -uo pipefail

source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "${1:?usage: tests/packaging.sh BUILD_DIR}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
work=$(mktemp -d /var/tmp/tarvok-packaging.XXXXXX)
trap 'rm -rf "$work"' EXIT

passed=0
failed=0
# check NAME COMMAND...: runs one check, its output shown only when it fails.
check() {
    local name=$1
    shift
    if "$@" >"$work/check.log" 2>&1; then
        echo "PASS: $name"
        passed=$((passed + 1))
    else
        echo "FAIL: $name"
        sed 's/^/    /' "$work/check.log"
        failed=$((failed + 1))
    fi
}

# man(1) prints groff's warnings only when asked; these are the options lintian reads them with.
man_page_renders_cleanly() {
    mandoc -T lint -W warning "$1" || return 1
    local warnings
    warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$1" 2>&1 >/dev/null)
    [ -z "$warnings" ] || {
        echo "$warnings"
        return 1
    }
}

check "desktop entry passes desktop-file-validate" \
    desktop-file-validate "$source_dir/resources/io.github.tarvok.Tarvok.desktop"
check "AppStream metainfo passes appstreamcli validate --pedantic" \
    appstreamcli validate --pedantic --no-net "$source_dir/resources/io.github.tarvok.Tarvok.metainfo.xml"
check "manual page renders without warnings" man_page_renders_cleanly "$source_dir/resources/tarvok.1"

# Under a strict umask, so that lintian sees whether the package's folders still open to everyone.
make_package() {
    cmake --build "$build_dir" &&
        (umask 077 && cd "$build_dir" && cpack -G DEB -B "$work/package") &&
        cp "$work/package/tarvok_${version}-"*.deb "$work/tarvok.deb"
}
check "cpack -G DEB makes the package" make_package
[ -f "$work/tarvok.deb" ] || {
    echo "packaging: $passed passed, $failed failed (no package to check further)"
    exit 1
}

# The package is not meant for Debian's archive, so no bug of Debian's closes with its first
# upload; everything else lintian warns of fails the check.
check "lintian finds no error or warning" \
    lintian --fail-on error,warning --suppress-tags initial-upload-closes-no-bugs "$work/tarvok.deb"

# lintian's hardening tags are informational (hardening-no-bindnow, hardening-no-fortify-functions,
# hardening-no-pie, ...), so they are asked for and must not come.
no_hardening_tags() {
    local tags
    tags=$(lintian -I --suppress-tags initial-upload-closes-no-bugs "$work/tarvok.deb" | grep hardening)
    [ -z "$tags" ] || {
        echo "$tags"
        return 1
    }
}
check "lintian -I says nothing of hardening" no_hardening_tags

package_holds_its_files() {
    local listing expected missing=0
    listing=$(dpkg-deb -c "$work/tarvok.deb" | awk '{print $6}')
    for expected in ./usr/bin/tarvok ./usr/share/applications/io.github.tarvok.Tarvok.desktop \
        ./usr/share/metainfo/io.github.tarvok.Tarvok.metainfo.xml \
        ./usr/share/icons/hicolor/scalable/apps/tarvok.svg ./usr/share/man/man1/tarvok.1.gz \
        ./usr/share/doc/tarvok/copyright ./usr/share/doc/tarvok/changelog.Debian.gz \
        ./usr/share/icons/hicolor/{16x16,22x22,24x24,32x32,48x48,64x64,128x128,256x256}/apps/tarvok.png; do
        grep -qxF "$expected" <<<"$listing" || {
            echo "missing: $expected"
            missing=1
        }
    done
    return $missing
}
check "the package holds the program, its entry, metainfo, icons, manual page and docs" package_holds_its_files

# dpkg-shlibdeps finds the Qt libraries; the fonts and the Wayland plugin are named by hand.
package_depends_on_what_the_window_needs() {
    local depends wanted missing=0
    depends=$(dpkg-deb -f "$work/tarvok.deb" Depends | tr ',' '\n' | sed 's/^ *//; s/ .*//')
    echo "Depends: $(dpkg-deb -f "$work/tarvok.deb" Depends)"
    for wanted in libqt6widgets6 libqt6dbus6 libc6 fonts-liberation fonts-comic-neue fonts-dejavu-core qt6-wayland; do
        grep -qxF "$wanted" <<<"$depends" || {
            echo "does not depend on $wanted"
            missing=1
        }
    done
    return $missing
}
check "the package depends on the libraries, the fonts and qt6-wayland" package_depends_on_what_the_window_needs

# A minimal Debian 12 root (debootstrap's minbase: no X, no Qt, almost nothing), made once and
# kept under /var/tmp; each run installs into an overlay of its own, which goes with the run.
minimal_root() {
    local root
    for root in "${MINIMAL_ROOT:-}" /var/tmp/minimal-bookworm /var/tmp/tarvok-bookworm-minbase; do
        [ -n "$root" ] && [ -x "$root/bin/bash" ] && [ -x "$root/usr/bin/apt-get" ] && {
            echo "$root"
            return
        }
    done
    root=/var/tmp/tarvok-bookworm-minbase
    local mirror
    mirror=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null)
    [ -n "$mirror" ] || mirror=$(awk '/^deb /{print $2; exit}' /etc/apt/sources.list 2>/dev/null)
    echo "making a minimal Debian 12 root in $root (once, from ${mirror:-the default mirror})" >&2
    rm -rf "$root.partial"
    debootstrap --variant=minbase bookworm "$root.partial" ${mirror:+"$mirror"} >"$work/debootstrap.log" 2>&1 || {
        tail -n 20 "$work/debootstrap.log" >&2
        return 1
    }
    mv "$root.partial" "$root" && echo "$root"
}

installs_in_a_fresh_root() {
    local root
    root=$(minimal_root) || return 1
    echo "fresh root over $root"
    mkdir -p "$work/layers"
    unshare --mount --propagation private bash -s "$root" "$work/layers" "$work/tarvok.deb" "$version" <<'INNER'
set -euo pipefail
root=$1 layers=$2 deb=$3 version=$4
# The upper layer on a tmpfs: overlayfs takes no upper layer on another overlay, and / may be one
# in a container.
mount -t tmpfs tmpfs "$layers"
mkdir -p "$layers/upper" "$layers/work" "$layers/merged"
m=$layers/merged
# Overlays stack two deep at most (FILESYSTEM_MAX_STACK_DEPTH in the kernel's linux/fs.h); where
# the root already lies that deep, the run gets a copy of it instead.
if ! mount -t overlay overlay -o "lowerdir=$root,upperdir=$layers/upper,workdir=$layers/work" "$m" 2>/dev/null; then
    echo "no overlay over $root here: installing into a copy of it"
    cp -a "$root/." "$m/"
fi
mount -t proc proc "$m/proc"
mount --rbind /dev "$m/dev"
cp /etc/resolv.conf "$m/etc/resolv.conf"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    cp /etc/apt/sources.list.d/debian.sources "$m/etc/apt/sources.list.d/" && rm -f "$m/etc/apt/sources.list"
fi
cp "$deb" "$m/tmp/tarvok.deb"
# Without recommends, so that the package's own dependencies alone must carry the program.
chroot "$m" /usr/bin/env -i HOME=/root PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
    bash -c 'apt-get update -qq >/tmp/apt.log 2>&1 &&
        apt-get install -y -qq --no-install-recommends /tmp/tarvok.deb >>/tmp/apt.log 2>&1 || {
            tail -n 30 /tmp/apt.log
            exit 1
        }
        out=$(tarvok --version) || exit 1
        echo "tarvok --version: $out"
        [ "$out" = "tarvok $1" ]' bash "$version"
INNER
}

check "apt-get installs the package in a fresh Debian 12 root, and tarvok --version runs there" installs_in_a_fresh_root

echo "packaging: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
