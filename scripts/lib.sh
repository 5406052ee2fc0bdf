# SPDX-License-Identifier: GPL-3.0-or-later
# Shared by scripts/run and scripts/test: the Debian packages each needs, installing the missing
# ones, and configuring and building one build tree.
# shellcheck shell=bash

TARVOK_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

BUILD_PACKAGES=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-base-dev-tools libsqlite3-dev libxcb1-dev libgl-dev
    fonts-liberation fonts-comic-neue fonts-dejavu-core)
# qt6-wayland: native Wayland, where no X server answers.
RUN_PACKAGES=(libcap2-bin qt6-wayland)
TEST_PACKAGES=(util-linux iproute2 nftables iputils-ping xvfb xauth openbox x11-utils xdotool xclip wmctrl procps
    weston qt6-wayland locales clang libclang-rt-14-dev dbus-x11 dbus-daemon dbus-bin at-spi2-core python3-pyatspi
    gir1.2-atspi-2.0 desktop-file-utils appstream mandoc man-db lintian dpkg-dev file debootstrap
    qt6-gtk-platformtheme)

# Installs what is missing of the named packages: with apt-get when root, otherwise it prints the
# one line to run and stops.
ensure_packages() {
    local missing=() pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Debian packages. Install them with:" >&2
        echo "  sudo apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! apt-get install -y --no-install-recommends "${missing[@]}"; then
        apt-get update && apt-get install -y --no-install-recommends "${missing[@]}"
    fi
}

# build_tree DIR [cmake options...]; TARVOK_BUILD_TARGET, when set, builds that target alone.
build_tree() {
    local dir=$1
    shift
    cmake -S "$TARVOK_ROOT" -B "$dir" -G Ninja "$@" >"$dir.configure.log" 2>&1 || {
        cat "$dir.configure.log" >&2
        return 1
    }
    cmake --build "$dir" -j "$(nproc)" ${TARVOK_BUILD_TARGET:+--target "$TARVOK_BUILD_TARGET"}
}
