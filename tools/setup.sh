#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building and testing Velloran.
# Skips what is present; runs apt-get only when something is missing. Then fetches the RE2 sources
# (tools/fetch-re2.sh) into the cache folder outside the tree.
set -euo pipefail

packages=(
  cmake ninja-build g++ make
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  zlib1g-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  wine64 libgnutls30
  xvfb xauth x11-utils x11-apps xcompmgr xdotool xclip imagemagick
  fonts-wqy-microhei fonts-dejavu-core
  python3 openssl unicode-data osslsigncode
  dpkg-dev python3-six
  python3-ephem python3-lunardate
  python3-openpyxl python3-docx unzip
  libssl-dev
  libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
else
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

"$(dirname "${BASH_SOURCE[0]}")/fetch-re2.sh"
