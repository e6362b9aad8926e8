#!/usr/bin/env bash
# The client as a Debian packager builds it: -DQUARN_STATIC_CLIENT=OFF with
# dpkg-buildflags' flags (every hardening feature on), CPPFLAGS added to the
# compile flags as debhelper does. It must come out position-independent on
# the shared C++ runtime and RE2, run as the normal build's client does, and
# get a copyright file, lintian override and Depends that say so.
#
# Only the client and the package's documents are built, in a tree of their
# own kept between runs (a second build of everything would double the
# suite's time on a small machine).
#   shared_client.sh SOURCE_DIR WORK_DIR CMAKE C_COMPILER CXX_COMPILER CLIENT
# CLIENT is the normal build's client, whose output the new one must match.
set -uo pipefail
src=$1 work=$2 cmake=$3 cc=$4 cxx=$5 reference=$6
here=$(cd "$(dirname "$0")" && pwd)
command -v dpkg-buildflags >/dev/null || { echo "dpkg-buildflags is not installed (Debian package dpkg-dev)"; exit 77; }

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
eval "$(dpkg-buildflags --export=sh)"
export CFLAGS="$CFLAGS $CPPFLAGS" CXXFLAGS="$CXXFLAGS $CPPFLAGS"

mkdir -p "$work"
log=$work/build.log
if ! { "$cmake" -S "$src" -B "$work" -DCMAKE_BUILD_TYPE=None -DQUARN_STATIC_CLIENT=OFF -DQUARN_TESTS=OFF \
         -DQUARN_WERROR=ON -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" &&
       "$cmake" --build "$work" --parallel 2 --target quarn-tolvane quarn-package-doc; } >"$log" 2>&1; then
  tail -n 50 "$log"
  echo "FAIL: the client did not build with QUARN_STATIC_CLIENT=OFF"
  exit 1
fi
client=$work/quarn-tolvane
fail=0
check() {  # check DESCRIPTION COMMAND...
  if ! "${@:2}"; then echo "FAIL: $1"; fail=1; fi
}

check "the shared form" bash "$here/link_form.sh" shared "$client"
check "no library the client opens itself is linked" sh "$here/../client/linkage.sh" "$client"
# The flags reached the compiler and the linker.
check "stack protector (CXXFLAGS)" bash -c "nm -D '$client' | grep -q ' U __stack_chk_fail'"
check "immediate binding (LDFLAGS)" bash -c "readelf -d '$client' | grep -qE 'FLAGS.*BIND_NOW'"

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
run() { env -i HOME="$home" PATH=/usr/bin:/bin TERM=dumb LANG=C.UTF-8 "$@" 2>&1; }
check "--help as the normal build prints it" test "$(run "$client" --help)" = "$(run "$reference" --help)"
check "config show as the normal build prints it" \
  test "$(run "$client" config show)" = "$(run "$reference" config show)"

check "the copyright file says what the client contains" \
  bash "$here/link_claims.sh" "$work/package-doc/copyright" "$client"
stage=$home/stage
if DESTDIR=$stage "$cmake" --install "$work" --component deb --prefix /usr >"$home/install.log" 2>&1; then
  check "the package's copyright file" test -f "$stage/usr/share/doc/quarn-tolvane/copyright"
  check "no lintian override (nothing to override)" test ! -e "$stage/usr/share/lintian"
else
  cat "$home/install.log"
  check "the package's documents install" false
fi
# What CPack's Depends are made of.
mkdir -p "$home/shlibs/debian"
: >"$home/shlibs/debian/control"
depends=$(cd "$home/shlibs" && dpkg-shlibdeps -O -e "$client" 2>/dev/null)
for pkg in 'libstdc\+\+6' 'libre2-[0-9]'; do
  check "Depends names $pkg: $depends" grep -qE "[=, ]$pkg" <<<"$depends"
done
exit $fail
