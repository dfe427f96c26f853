#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12 (run as root).
# Safe to run again: apt and npm only add what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

apt_packages=(
  # toolchain, the format and lint checks (clang-tidy 16: 14 cannot read std::expected), and
  # clang with its runtime for the fuzz targets
  build-essential cmake ninja-build pkg-config git ccache clang-format clang-tidy-16 clang-16 libclang-rt-16-dev
  # libraries the program builds against
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev
  nlohmann-json3-dev libssl-dev libsecp256k1-dev libbrotli-dev brotli
  # the icon's sizes are rendered from its drawing; GTK loads the scalable one through librsvg
  librsvg2-bin librsvg2-common
  libcurl4-openssl-dev libsodium-dev libtomlplusplus-dev
  libgtest-dev libgmock-dev
  # the page's fonts: the interface's characters, its symbols and emoji (named in web/src/styles.css)
  fonts-noto-core fonts-noto-color-emoji fontconfig
  # what the program calls at run time
  desktop-file-utils xdg-utils dbus dbus-x11 gnome-keyring libsecret-tools
  # the test bench
  xvfb xauth x11-utils webkit2gtk-driver minisign curl diffutils patch procps
  openssl
  chromium imagemagick
  # scripts/sizes.sh finds the native functions with it
  universal-ctags
)
# Node.js and npm come with the machine; Debian's own packages are the fallback.
command -v node >/dev/null 2>&1 || apt_packages+=(nodejs npm)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Front-end and test-tool packages, from the committed lock files.
for dir in web tests/node; do
  if [ -f "$here/$dir/package-lock.json" ]; then
    if [ ! -d "$here/$dir/node_modules" ] || [ "$here/$dir/package-lock.json" -nt "$here/$dir/node_modules/.package-lock.json" ]; then
      (cd "$here/$dir" && npm ci --no-audit --no-fund)
    fi
  fi
done
