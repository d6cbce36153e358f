#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine lacks to build the Windows
# deliverables and run their tests under Wine. Idempotent; quick when warm.
set -euo pipefail

SUDO=""
[ "$(id -u)" = 0 ] || SUDO="sudo"

need_update=0
add_source() {   # file, content
  if [ ! -f "$1" ] || ! cmp -s <(printf '%s\n' "$2") "$1"; then
    printf '%s\n' "$2" | $SUDO tee "$1" >/dev/null
    need_update=1
  fi
}

# Source packages for the cross-built libraries, backports for a QEMU that can
# run 32-bit Wine, and trixie sources only (QuickJS is not in bookworm).
add_source /etc/apt/sources.list.d/quorvane-src.sources "Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates trixie
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"
add_source /etc/apt/sources.list.d/quorvane-backports.sources "Types: deb
URIs: http://deb.debian.org/debian
Suites: bookworm-backports
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg"

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
  need_update=1
fi

PKGS=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix mingw-w64-tools
      libz-mingw-w64-dev wine wine64 wine32:i386 xvfb xauth imagemagick
      cmake ninja-build make python3 dpkg-dev fonts-wqy-microhei fonts-liberation2 chromium
      xdotool openbox locales
      libboost-dev aria2 7zip unar libarchive-tools zip ccache
      python3-flask python3-werkzeug gunicorn python3-libtorrent python3-nacl
      python3-pytest opentracker apache2-utils curl autoconf automake libtool nsis
      clang libfuzzer-14-dev libclang-rt-14-dev libjsoncpp-dev libsodium-dev libdeflate-dev
      zlib1g-dev libminizip-dev liblzma-dev pkg-config clang-format-14 nginx-light postgresql
      python3-psycopg2 wrk python3-fonttools python3-brotli)
missing=()
for p in "${PKGS[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
qemu_ok=0
if dpkg-query -W -f='${Version}' qemu-user-static 2>/dev/null | grep -q '^1:[1-9][0-9]'; then qemu_ok=1; fi

if [ ${#missing[@]} -gt 0 ] || [ $qemu_ok = 0 ] || [ $need_update = 1 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  # QEMU first: with emulation on, wine32's post-install steps run properly.
  if [ $qemu_ok = 0 ]; then
    $SUDO apt-get install -y -qq -t bookworm-backports qemu-user-static >/dev/null
  fi
fi

# binfmt_misc registration for 32-bit x86 ELF through QEMU (this kernel runs
# no 32-bit code itself).
if [ ! -e /proc/sys/fs/binfmt_misc/register ]; then
  $SUDO mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc 2>/dev/null || true
fi
if [ -e /proc/sys/fs/binfmt_misc/register ] && [ ! -e /proc/sys/fs/binfmt_misc/qemu-i386 ]; then
  echo ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    | $SUDO tee /proc/sys/fs/binfmt_misc/register >/dev/null || true
fi

if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get install -y -qq --no-install-recommends "${PKGS[@]}" >/dev/null
  # wine32's pixbuf loaders cache stays empty when installed without emulation.
  q=/usr/lib/i386-linux-gnu/gdk-pixbuf-2.0/gdk-pixbuf-query-loaders
  [ -x $q ] && $SUDO $q --update-cache 2>/dev/null || true
fi
# The Wine prefixes speak Chinese (tools/wine-cjk.sh): Wine takes its
# language from the host locale, which must exist for that.
if ! locale -a 2>/dev/null | grep -qix 'zh_CN.utf8'; then
  $SUDO localedef -i zh_CN -c -f UTF-8 zh_CN.UTF-8 || true
fi
# opentracker's package enables a system-wide tracker on all interfaces; the
# services start their own on loopback, so the system one stays off.
# The same for nginx and PostgreSQL: the services run nginx with a config of
# their own and the tests a throw-away cluster.
if [ -d /run/systemd/system ] && command -v systemctl >/dev/null; then
  for unit in opentracker nginx postgresql; do
    if systemctl is-enabled --quiet $unit 2>/dev/null; then
      $SUDO systemctl disable --now $unit >/dev/null 2>&1 || true
    fi
  done
fi
# Script libraries from npm, pinned by version and by the registry's
# integrity hash, unpacked into the cache: jQuery 2.1.0 (the engine's layout
# tests, and the pages) and the base64 plug-in of the pages. The build packs
# both into the pack's js folder.
npm_fetch() {  # name version sha512-integrity
  local dir=${QUORVANE_CACHE:-$HOME/.cache/quorvane}/npm/$1-$2 tgz=$1-$2.tgz
  [ -f "$dir/.verified" ] && return 0
  command -v npm >/dev/null || { export DEBIAN_FRONTEND=noninteractive; $SUDO apt-get install -y -qq npm >/dev/null; }
  rm -rf "$dir" && mkdir -p "$dir"
  (cd "$dir" && npm pack --silent "$1@$2" >/dev/null) || { echo "setup: npm pack $1@$2 failed" >&2; exit 1; }
  local got
  got=$(python3 -c 'import sys,hashlib,base64; print("sha512-" + base64.b64encode(hashlib.sha512(open(sys.argv[1],"rb").read()).digest()).decode())' "$dir/$tgz")
  if [ "$got" != "$3" ]; then
    echo "setup: $1@$2 does not match its pinned integrity ($got)" >&2
    rm -rf "$dir"; exit 1
  fi
  (cd "$dir" && tar xzf "$tgz" && rm -f "$tgz" && touch .verified)
}
npm_fetch jquery 2.1.0 sha512-QyJAvw0LUlUPci88C5LTFNtg4WFs70Dkqmwq4rZyOBflduKnHZakpIIDjhZVygAQbUqaghv6msUyP5TmRoNevQ==
# jQuery 1.x, the line most pages operators write still use: the engine's
# DOM tests load both.
npm_fetch jquery 1.9.1 sha512-gK7jP5cOEUzjyL0dy7MEMfeSFlmt1yNSdZK98CL8W6o0DiNVW5O9hLcD2bdl48mL8q7bEJgd7d9AhhDaN+iDSQ==
npm_fetch jquery 1.12.4 sha512-UEVp7PPK9xXYSk8xqXCJrkXnKZtlgWkd2GsAQbMRFK6S/ePU2JN5G2Zum8hIVjzR3CpdfSqdqAzId/xd4TJHeg==
# QUnit 1.11, the test framework jQuery 1.9.1's own suite (in its package's
# test folder) was written for: engine_jquery_suite runs that suite.
npm_fetch qunitjs 1.11.0 sha512-qv4FSvhm5YQC9pyRfm/2JGBjYHzvWkWi5+pvWTLNOXeHZ/zhqfYknvpmsYdF6NMo+Ph+n4Y3Se+4eGGpsl/Zow==
npm_fetch jquery-base64 1.0.0 sha512-sYYnrjUqMW64R7UCJ1gWfzeLWrCpAi3ggFDLaajSPDfOlbFkBTsA7x2zS3v92cFWLuLNNn0SVBSHr+iIprw+2A==
# 7-Zip's Windows console build (7za.exe, from npm's 7zip-bin) is a peer for
# the archive benchmarks under the same Wine.
npm_fetch 7zip-bin 5.2.0 sha512-ukTPVhqG4jNzMro2qA9HSCSSVJN3aN7tlb+hfqYCt3ER0yWroeA2VR38MNrOHLQ/cVj+DaIMad0kFCtWWowh/A==
# The html5lib tree-construction tests, from Debian's html5lib source (the
# parser's conformance test). The mirror may hold only the upstream
# tarball of the listed version; that is all the tests need.
h5=${QUORVANE_CACHE:-$HOME/.cache/quorvane}/html5lib-tests
if [ ! -f "$h5/.unpacked" ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && apt-get source -qq --download-only html5lib/trixie >/dev/null 2>&1) || true
  tarball=$(ls "$tmp"/html5lib_*.orig.tar.* 2>/dev/null | head -n1)
  if [ -n "$tarball" ]; then
    rm -rf "$h5" && mkdir -p "$h5"
    tar -xf "$tarball" -C "$h5" --strip-components=4 --wildcards '*/html5lib/tests/testdata/tree-construction/*' &&
      touch "$h5/.unpacked"
  else
    echo "setup: html5lib's source is not on the mirror (the parser conformance test will skip)" >&2
  fi
  rm -rf "$tmp"
fi
echo "setup: ok"
