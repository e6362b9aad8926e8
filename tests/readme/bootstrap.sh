#!/usr/bin/env bash
# Runs scripts/bootstrap against a fake apt: every case of who runs it
# (root, a user with sudo with or without a password, a user without sudo)
# and how apt ends. PATH holds only the fakes and the few tools the script
# uses, so the machine's own apt and sudo are never reached. The cases of
# a user run as the user nobody when the suite runs as root, and those of
# root as root; only the other way round does a fake id stand in.
#   bootstrap.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"
bin=$work/bin
mkdir "$bin"
for tool in grep mktemp rm cat; do ln -s "$(command -v "$tool")" "$bin/$tool"; done
bash=$(command -v bash)
real_id=$(command -v id)
# The source tree may lie where nobody cannot reach; a copy is reachable.
cp "$src/scripts/bootstrap" "$work/bootstrap"
chmod 755 "$work/bootstrap"

drop=()
if [ "$(id -u)" -eq 0 ] && command -v setpriv >/dev/null && uid=$(id -u nobody 2>/dev/null); then
  drop=("$(command -v setpriv)" --reuid="$uid" --regid="$(id -g nobody)" --clear-groups --)
  "${drop[@]}" true || drop=()
fi

fake() { { echo "#!$bash"; cat; } >"$bin/$1"; chmod 755 "$bin/$1"; }
fake id <<F
if [ -n "\${FAKE_UID:-}" ] && [ "\$1" = -u ]; then echo "\$FAKE_UID"; else exec $real_id "\$@"; fi
F
# Everything is installed but the packages named in FAKE_MISSING.
fake dpkg-query <<'F'
for p in $FAKE_MISSING; do [ "$p" = "${!#}" ] && { echo "unknown ok not-installed"; exit 1; }; done
echo "install ok installed"
F
fake apt-get <<'F'
echo "${FAKE_AS:-root}:$*" >>"$FAKE_CALLS"
case " $* " in
  *" -s "*) for p in $FAKE_MISSING dep-a dep-b dep-c; do echo "Inst $p (1.0 Debian:12)"; done ;;
  *" update "*) echo "Hit:1 http://deb.debian.org/debian bookworm InRelease" ;;
  *" install "*)
    for i in 0 30 60 100; do echo "dlstatus:1:$i.0000:Retrieving file 1 of 5"; done
    echo "Get:1 http://deb.debian.org/debian bookworm/main amd64 dep-a 1.0"
    for i in 0 5 20 50 90 100; do echo "pmstatus:dep-a:amd64:$i.5000:Unpacking dep-a (amd64)"; done
    echo "Setting up dep-a (1.0) ..."
    [ -n "${FAKE_APT_FAILS:-}" ] && { echo "E: Sub-process /usr/bin/dpkg returned an error code (1)" >&2; exit 100; } ;;
esac
exit 0
F
fake sudo-here <<'F'
[ "$1" = -n ] && { [ -n "${FAKE_NOPASS:-}" ]; exit; }
while [[ $1 == *=* ]]; do shift; done
FAKE_AS=sudo exec "$@"
F

failures=0
fail() { echo "FAIL [$name]: $*"; failures=$((failures + 1)); }

# name | uid | sudo (none, password, nopass) | apt fails | exit status |
# what standard error must hold (;-separated) | what it must not | apt calls
cases=(
  "nothing missing|1000|none||0|||"
  "root|0|none||0|2 packages missing: cmake libyaml-dev;updating the package lists;5 packages in all;  0% Retrieving file 1 of 5;100% Retrieving file 1 of 5;  0% Unpacking dep-a (amd64);100% Unpacking dep-a (amd64);bootstrap: done|password;Setting up|root:update -q;root:install -s --no-install-recommends cmake libyaml-dev;root:-q -o APT::Status-Fd=1 install -y --no-install-recommends cmake libyaml-dev"
  "user without sudo|1000|none||1|installing them needs root, and sudo is not installed; as root, run:;  apt-get update && apt-get install -y --no-install-recommends cmake libyaml-dev;then run this again as yourself|updating|"
  "user with sudo and a password|1000|password||0|sudo will ask for your password;5 packages in all;bootstrap: done||sudo:update -q;root:install -s --no-install-recommends cmake libyaml-dev;sudo:-q -o APT::Status-Fd=1 install -y --no-install-recommends cmake libyaml-dev"
  "user with sudo without a password|1000|nopass||0|5 packages in all;bootstrap: done|password|sudo:update -q;root:install -s --no-install-recommends cmake libyaml-dev;sudo:-q -o APT::Status-Fd=1 install -y --no-install-recommends cmake libyaml-dev"
  "apt fails|0|none|yes|1|Setting up dep-a (1.0) ...;E: Sub-process /usr/bin/dpkg returned an error code (1);apt-get install failed (its output is above); as root, run:;  apt-get update && apt-get install -y --no-install-recommends cmake libyaml-dev|bootstrap: done|root:update -q;root:install -s --no-install-recommends cmake libyaml-dev;root:-q -o APT::Status-Fd=1 install -y --no-install-recommends cmake libyaml-dev"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name uid sudo fails want_status want_err not_err want_calls <<<"$row"
  before=$failures
  rm -f "$bin/sudo"
  : >"$work/calls"
  chmod 666 "$work/calls"
  [ "$sudo" = none ] || ln -s sudo-here "$bin/sudo"
  missing="cmake libyaml-dev"
  [ "$name" = "nothing missing" ] && missing=""
  as=() fake_uid=""
  if [ "$uid" -ne 0 ] && [ "$(id -u)" -eq 0 ] && [ ${#drop[@]} -gt 0 ]; then
    as=("${drop[@]}")
  elif [ "$(id -u)" -ne "$uid" ] && { [ "$uid" -eq 0 ] || [ "$(id -u)" -eq 0 ]; }; then
    fake_uid=$uid
  fi
  (cd "$work" && env -i PATH="$bin" FAKE_UID="$fake_uid" FAKE_MISSING="$missing" FAKE_CALLS="$work/calls" \
    FAKE_NOPASS="$([ "$sudo" = nopass ] && echo yes)" FAKE_APT_FAILS="$fails" \
    "${as[@]}" "$bash" "$work/bootstrap") >"$work/out" 2>"$work/err"
  status=$?
  [ "$status" = "$want_status" ] || fail "exit status $status, not $want_status"
  [ -s "$work/out" ] && fail "wrote to standard output: $(cat "$work/out")"
  IFS=';' read -ra wants <<<"$want_err"
  for w in "${wants[@]}"; do grep -qF -- "$w" "$work/err" || fail "standard error lacks '$w'"; done
  IFS=';' read -ra nots <<<"$not_err"
  for w in "${nots[@]}"; do grep -qF -- "$w" "$work/err" && fail "standard error holds '$w'"; done
  [ -z "$want_err" ] && [ -s "$work/err" ] && fail "not quiet"
  calls=$(paste -sd';' "$work/calls" 2>/dev/null)
  [ "$calls" = "$want_calls" ] || fail "apt calls '$calls', not '$want_calls'"
  [ $failures -eq "$before" ] || { echo "--- standard error of [$name]:"; cat "$work/err"; }
done
[ $failures -eq 0 ] && echo "all ${#cases[@]} cases passed"
[ $failures -eq 0 ]
