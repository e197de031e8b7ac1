#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine, as root.
# Idempotent: each step checks first and does nothing when already done.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${VARNU_DEPS_DIR:-$here/.deps}"

need_update=0
pkgs=(wine wine32:i386 wine64 mingw-w64 g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix cmake ninja-build locales
      googletest libz-mingw-w64-dev dpkg-dev file python3 python3-yaml zip osslsigncode openssl xvfb)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    need_update=1
fi

# Source packages of the configured archive (TinyXML and zlib for minizip).
src_list=/etc/apt/sources.list.d/varnu-deb-src.sources
if [ ! -f "$src_list" ]; then
    uris=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
    [ -n "$uris" ] || uris=http://deb.debian.org/debian
    cat > "$src_list" <<SRC
Types: deb-src
URIs: $uris
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    need_update=1
fi

missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ] || [ "$need_update" = 1 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
fi
if [ "${#missing[@]}" -gt 0 ]; then
    apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# zh_CN.UTF-8 gives Wine the ANSI code page 936.
if ! locale -a 2>/dev/null | grep -qi '^zh_CN\.utf8$'; then
    sed -i 's/^# *\(zh_CN.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -q '^zh_CN.UTF-8 UTF-8' /etc/locale.gen || echo 'zh_CN.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen
fi

# 32-bit x86 user code. Some hosts run 64-bit user code only: execve of an i386 ELF
# returns ENOEXEC, so Wine's 32-bit loader cannot start. There the loader runs under
# qemu's i386 user-mode emulator, registered with binfmt_misc. Debian 12's qemu 7.2 takes
# about a minute per Wine process (it treats MAP_FIXED_NOREPLACE as a mere hint, and Wine's
# address-space reservation degenerates into some 130,000 mmap calls); the statically
# linked qemu-i386 of Debian 13's qemu-user starts one in a quarter of a second. It is
# unpacked into /opt/varnu-qemu through a private apt state; the system's package
# sources are left as they are.
i386_runs() { /lib/ld-linux.so.2 --version >/dev/null 2>&1; }
if ! i386_runs; then
    qemu=/opt/varnu-qemu/qemu-i386
    if [ ! -x "$qemu" ]; then
        work=$(mktemp -d)
        trap 'rm -rf "$work"' EXIT
        uris=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources 2>/dev/null || true)
        [ -n "$uris" ] || uris=http://deb.debian.org/debian
        mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts"
        echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $uris trixie main" > "$work/sources.list"
        apt_private=(-o APT::Sandbox::User=root -o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
                     -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache")
        apt-get "${apt_private[@]}" update -q >/dev/null
        (cd "$work" && apt-get "${apt_private[@]}" download -q qemu-user >/dev/null)
        dpkg-deb -x "$work"/qemu-user_*.deb "$work/x"
        install -D -m 755 "$work/x/usr/bin/qemu-i386" "$qemu"
    fi
    mountpoint -q /proc/sys/fs/binfmt_misc || mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    if [ ! -e /proc/sys/fs/binfmt_misc/varnu-i386 ]; then
        printf '%s' ':varnu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:'"$qemu"':F' \
            > /proc/sys/fs/binfmt_misc/register
    fi
    i386_runs || { echo "bootstrap: 32-bit programs still cannot run" >&2; exit 1; }
fi

# TinyXML 2.6.2 and zlib 1.2.13 sources, unpacked with Debian's patches applied.
mkdir -p "$deps"
fetch_source() { # package version-glob dir-glob
    local pkg=$1 dir
    dir=$(ls -d "$deps"/$2 2>/dev/null | head -n 1 || true)
    if [ -z "$dir" ]; then
        (cd "$deps" && apt-get -o APT::Sandbox::User=root source -q "$pkg" >/dev/null)
    fi
}
fetch_source tinyxml 'tinyxml-2.6.2'
fetch_source zlib 'zlib-1.2.13*'
test -f "$deps"/tinyxml-2.6.2/tinyxml.cpp
ls "$deps"/zlib-1.2.13*/contrib/minizip/unzip.c >/dev/null
