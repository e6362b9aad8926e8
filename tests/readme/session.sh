#!/usr/bin/env bash
# Runs scripts/demo on a build tree and compares what it prints with the
# session block of docs/session.md. Ids, times, the port, the key's visible
# ends and temporary paths vary from run to run and are masked, and so is
# the padding of table columns, which follows the width of those values.
#   session.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mask() {
  sed -E \
    -e 's/\b(ot|rc|run)_[0-9a-f]{16}\b/\1_ID/g' \
    -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}:[0-9]{2}(\.[0-9]+)?Z?/TIME/g' \
    -e 's#http://127\.0\.0\.1:[0-9]+#http://127.0.0.1:PORT#g' \
    -e 's/[0-9a-f]{8}\.\.\.[0-9a-f]{4}/KEY/g' \
    -e 's#/tmp/tmp\.[A-Za-z0-9]+/#/TMP/#g' \
    -e 's/[[:space:]]+/ /g' -e 's/ $//'
}

if ! QUARN_BUILD_DIR=$build "$src/scripts/demo" >"$work/demo" 2>"$work/demo.err"; then
  echo "scripts/demo failed:"; cat "$work/demo.err"; exit 1
fi
[ -s "$work/demo.err" ] && { echo "scripts/demo wrote to standard error:"; cat "$work/demo.err"; exit 1; }
# The block: from the first fence after the heading to the next fence.
awk '/^# A session/ {s=1; next} s==1 && /^```/ {s=2; next} s==2 && /^```/ {exit} s==2' \
  "$src/docs/session.md" >"$work/readme"
[ -s "$work/readme" ] || { echo "docs/session.md has no session block"; exit 1; }

mask <"$work/demo" >"$work/demo.masked"
mask <"$work/readme" >"$work/readme.masked"
if ! diff -u "$work/readme.masked" "$work/demo.masked"; then
  echo "docs/session.md's session (-) differs from what scripts/demo shows (+)"
  exit 1
fi
