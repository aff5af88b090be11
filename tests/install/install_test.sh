#!/usr/bin/env bash
# install_test.sh BUILD_DIR SOURCE_DIR: installs the build into a temporary prefix and builds two
# hosts out of the tree against it, one through pkg-config and one through find_package; checks
# the SONAME and that the installed library exports nothing but the entry points.
set -euo pipefail
build=$1
here=$2/tests/install
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libzazaradaz.so' | head -n1)")
[ -n "$libdir" ] || { echo "no libzazaradaz.so installed"; exit 1; }
for f in "$prefix/include/zazaradaz/qv.h" "$prefix/include/zazaradaz/host.h" \
         "$libdir/pkgconfig/zazaradaz.pc" "$libdir/cmake/ZAZaraDaz/ZAZaraDazConfig.cmake" \
         "$libdir/cmake/ZAZaraDaz/ZAZaraDazConfigVersion.cmake" \
         "$prefix/lib/udev/rules.d/70-zazaradaz.rules"; do
  [ -f "$f" ] || { echo "missing: ${f#"$prefix"/}"; exit 1; }
done

real=$(readlink -f "$libdir/libzazaradaz.so")
case $(basename "$real") in
  libzazaradaz.so.0.*.*) ;;
  *) echo "library file is $(basename "$real")"; exit 1 ;;
esac
soname=$(readelf -d "$real" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libzazaradaz.so.0 ] || { echo "SONAME is '$soname'"; exit 1; }
[ "$(readlink "$libdir/libzazaradaz.so.0")" = "$(basename "$real")" ] || {
  echo "libzazaradaz.so.0 does not point at the library"; exit 1; }

others=$(nm -D --defined-only "$real" | awk '{print $3}' | grep -Ev '^(QV|zzHost)' || true)
[ -z "$others" ] || { echo "exported beyond the entry points:"; echo "$others"; exit 1; }
grep -q 'ATTRS{idVendor}=="5a17", ATTRS{idProduct}=="3c02", TAG+="uaccess"' \
  "$prefix/lib/udev/rules.d/70-zazaradaz.rules" || { echo "udev rule does not name the pad"; exit 1; }

echo "== pkg-config host"
flags=$(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --cflags --libs zazaradaz)
cc -std=c11 -Wall -Wextra -Werror "$here/host.c" $flags -o "$work/host_pc"
LD_LIBRARY_PATH=$libdir "$work/host_pc"

echo "== find_package host"
cmake -S "$here/host_cmake" -B "$work/host_cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/host_cmake" >/dev/null
LD_LIBRARY_PATH=$libdir "$work/host_cmake/host"
echo "install test passed"
