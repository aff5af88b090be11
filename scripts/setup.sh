#!/usr/bin/env bash
# setup.sh [example|all]: installs the Debian packages that are missing, each only when absent.
#   example  what building the library and running the example needs
#   all      that, and what the tests, the benchmarks and the checkers of our files need (default)
# As root it installs with apt-get; as another user through sudo; without sudo it stops and
# names the packages to install.
set -euo pipefail
profile=${1:-all}
packages=(
  build-essential cmake pkg-config
  libssl-dev libagg-dev libtinyxml-dev libhpdf-dev libgd-dev
  libumockdev-dev umockdev
)
case $profile in
  example) ;;
  all)
    packages+=(
      libgtest-dev libgmock-dev googletest libbenchmark-dev
      libpng-dev libjpeg62-turbo-dev libgif-dev
      qpdf poppler-utils librsvg2-bin libxml2-utils
      clang libclang-rt-14-dev
    ) ;;
  *) echo "setup: unknown profile '$profile' (example or all)" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

run=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "setup: these Debian packages are missing and there is no sudo to install them:" >&2
    echo "  ${missing[*]}" >&2
    echo "setup: install them as root (apt-get install ${missing[*]}) and run this again." >&2
    exit 1
  fi
  run=(sudo)
fi
echo "setup: installing ${missing[*]}"
# sudo resets the environment: pass apt's settings on the command line.
"${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${run[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
  "${missing[@]}"
