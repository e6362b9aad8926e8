#!/usr/bin/env bash
# The Debian package of a build tree: what it holds, what it depends on, how
# its client is linked, and lintian's verdict (no error). Skipped (77) where lintian is missing.
#   lintian.sh BUILD_DIR CPACK
set -uo pipefail
build=$1 cpack=$2
command -v lintian >/dev/null || { echo "lintian is not installed"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
check() {  # check DESCRIPTION COMMAND...
  if ! "${@:2}"; then echo "FAIL: $1"; fail=1; fi
}

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  exit 1
fi
deb=$(ls "$work"/*.deb)
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/files"
has() { grep -qx -- "$1" "$work/files"; }

for f in /usr/bin/quarn-tolvane /usr/bin/quarn-tolvane-service \
         /usr/share/doc/quarn-tolvane/copyright /usr/share/doc/quarn-tolvane/changelog.gz \
         /usr/share/man/man1/quarn-tolvane.1.gz /usr/share/man/man1/quarn-tolvane-onetime-create.1.gz \
         /usr/share/man/man1/quarn-tolvane-service.1.gz \
         /usr/share/bash-completion/completions/quarn-tolvane \
         /usr/share/zsh/vendor-completions/_quarn-tolvane \
         /usr/share/fish/vendor_completions.d/quarn-tolvane.fish; do
  check "the package holds $f" has "$f"
done
check "the zsh function is only in vendor-completions" bash -c "! grep -q site-functions '$work/files'"

depends=$(dpkg-deb -f "$deb" Depends)
for d in libyaml-0-2 libssl3 libcurl4 zlib1g; do
  check "Depends names $d: $depends" grep -qE "(^|, )$d( |,|$)" <<<"$depends"
done
maintainer=$(dpkg-deb -f "$deb" Maintainer)
check "Maintainer is a name and an address: $maintainer" grep -qE '^[^<>]+ <[^<>@ ]+@[^<> ]+>$' <<<"$maintainer"

# The libraries that handle outside data are the system's, not copies.
mkdir "$work/root"
dpkg-deb -x "$deb" "$work/root"
check "libyaml is linked dynamically" bash -c "readelf -d '$work/root/usr/bin/quarn-tolvane' | grep -q 'libyaml-0.so.2'"

# The client's link form (QUARN_STATIC_CLIENT), and everything that follows
# from it: the copyright file, the lintian override, the Depends.
here=$(cd "$(dirname "$0")" && pwd)
form=shared
grep -qE '^QUARN_STATIC_CLIENT:BOOL=(ON|1|TRUE|YES)$' "$build/CMakeCache.txt" && form=static
check "the client's $form form" bash "$here/link_form.sh" $form "$work/root/usr/bin/quarn-tolvane"
check "the copyright file says what the programs contain" bash "$here/link_claims.sh" \
  "$work/root/usr/share/doc/quarn-tolvane/copyright" "$work/root/usr/bin/quarn-tolvane" \
  "$work/root/usr/bin/quarn-tolvane-service"
check "Depends names libstdc++6 (the service needs it): $depends" grep -qE "(^|, )libstdc\+\+6( |,|$)" <<<"$depends"
if [ $form = static ]; then
  check "the lintian override of the fixed address" has /usr/share/lintian/overrides/quarn-tolvane
  check "Depends does not name RE2: $depends" bash -c "! grep -q libre2 <<<'$depends'"
else
  check "no lintian override" bash -c "! grep -q /usr/share/lintian '$work/files'"
  check "Depends names RE2: $depends" grep -qE "(^|, )libre2-" <<<"$depends"
fi

lintian --fail-on none "$deb" >"$work/lintian.out" 2>&1
cat "$work/lintian.out"
check "lintian reports no error" bash -c "! grep -q '^E: ' '$work/lintian.out'"
exit $fail
