#!/usr/bin/env bash
# Runs the configuration tests that need a user whom file permissions bind,
# which root is not: as root (how CI runs), the test program runs again as
# the unprivileged user nobody; as anyone else they have run already.
#   unprivileged.sh CONFIG_TEST
# Exit 77 (skipped) when not root, or when no privileges can be dropped.
set -uo pipefail
program=$1
tests=ConfigTest.UnreadableFile:ConfigTest.ReadOnlyDirectoryKeepsOldFile

[ "$(id -u)" -eq 0 ] || { echo "not root: these tests ran in the normal run"; exit 77; }
uid=$(id -u nobody 2>/dev/null) || { echo "no user nobody"; exit 77; }
gid=$(id -g nobody)

# The build tree may lie where nobody cannot reach; a private copy is reachable.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
cp "$program" "$work/config_test"
chmod 755 "$work/config_test"
mkdir -m 1777 "$work/tmp"

if command -v setpriv >/dev/null; then
  drop=(setpriv --reuid="$uid" --regid="$gid" --clear-groups --)
elif command -v runuser >/dev/null; then
  drop=(runuser -u nobody --)
else
  echo "neither setpriv nor runuser is installed"
  exit 77
fi
"${drop[@]}" true || { echo "privileges cannot be dropped here"; exit 77; }

out=$(cd "$work" && env -i PATH=/usr/bin:/bin HOME="$work/tmp" TMPDIR="$work/tmp" \
        "${drop[@]}" "$work/config_test" --gtest_filter="$tests" 2>&1)
rc=$?
echo "$out"
[ $rc -eq 0 ] || exit 1
# Both must have run, not skipped themselves.
grep -q '^\[  PASSED  \] 2 tests' <<<"$out" || { echo "FAIL: the tests did not both run"; exit 1; }
