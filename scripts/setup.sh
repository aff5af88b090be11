#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the benchmarks need, each only when absent.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  libssl-dev libagg-dev libtinyxml-dev libhpdf-dev libgd-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpng-dev libjpeg62-turbo-dev libgif-dev
  qpdf poppler-utils librsvg2-bin libxml2-utils
  libumockdev-dev umockdev
  clang libclang-rt-14-dev
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
