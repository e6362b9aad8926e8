#!/usr/bin/env bash
# Runs every command block of README.md, in order, as a new user would type
# them: a fresh HOME holding what /etc/skel gives, the PATH of a new login,
# one terminal for the sh blocks (what one block exports, the next one has),
# zsh and fish blocks in those shells. The block that starts the service
# runs in the background, as in a terminal of its own, until the end. The
# README's port 8080 becomes a free one, so that the test never meets
# another service. Blocks that cannot run here are in `skipped`, each with
# its reason; a block of the completion section must also be the lines
# that `completion SHELL --help` gives.
#   commands.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
src=$1 build=$2
work=$(mktemp -d)
service=
cleanup() {
  if [ -n "$service" ]; then kill "$service" 2>/dev/null; wait "$service" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Each block by its first line.
declare -A skipped=(
  ["scripts/demo   # installs what is missing, builds, starts the local service, runs a real session against it"]="readme.session runs it"
  ["scripts/bootstrap"]="installs packages as root (readme.bootstrap runs it against a fake apt) and builds the tree this test runs on"
  ["cmake --install build"]="installs into /usr/local for every user; the ~/.local install is the same with another prefix"
  ["(cd build && cpack -G DEB)"]="installs a package for every user; package.lintian builds and checks it"
)
background="quarn-tolvane-service --listen 127.0.0.1:8080"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
home=$work/home
mkdir -p "$home" "$work/tree" "$work/blocks"
[ -d /etc/skel ] && cp -a /etc/skel/. "$home/"
ln -s "$build" "$work/tree/build"
state=$work/state
env -i HOME="$home" PATH=/usr/local/bin:/usr/bin:/bin LANG=C.UTF-8 TERM=dumb USER="$(id -un)" \
  bash -c 'export -p' >"$state"

# The blocks: block-N.LANG files, in README order.
awk -v dir="$work/blocks" '
  !inside && /^```[a-z]+$/ { inside = 1; n++; file = dir "/block-" sprintf("%02d", n) "." substr($0, 4); printf "" >file; next }
  inside && /^```$/ { inside = 0; close(file); next }
  inside { print >file }
' "$src/README.md"

failures=0 ran=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
declare -A used
for file in "$work/blocks"/block-*; do
  lang=${file##*.}
  case $lang in sh | zsh | fish) ;; *) continue ;; esac
  first=$(head -n1 "$file")
  if [ -n "${skipped[$first]+set}" ]; then
    used[$first]=1
    echo "not run: '$first': ${skipped[$first]}"
    # It must still be well-formed shell.
    bash -n "$file" || fail "'$first' is not valid shell"
    continue
  fi
  sed -i "s/127\.0\.0\.1:8080/127.0.0.1:$port/g" "$file"
  echo "run ($lang): $(head -n1 "$file")"
  ran=$((ran + 1))

  # A completion block is what the program's help says.
  for sh in bash zsh fish; do
    grep -q "completion $sh >" "$file" || continue
    help=$("$build/quarn-tolvane" completion "$sh" --help |
      awk '/^To load completions into every new shell/ {s=1} s && /^\t/ {sub(/^\t/, ""); print}')
    [ "$help" = "$(cat "$file")" ] || fail "the $sh block is not what 'completion $sh --help' says:
$help"
  done

  # Once the README has installed the programs, its blocks run those, not
  # another copy this machine may have installed for every user.
  if [ -x "$home/.local/bin/quarn-tolvane" ]; then
    for program in quarn-tolvane quarn-tolvane-service; do
      found=$(. "$state" && command -v "$program")
      [ "$found" = "$home/.local/bin/$program" ] || fail "'$program' is ${found:-not found} here, not the one the README installed"
    done
  fi

  if [ "$first" = "$background" ]; then
    (cd "$work/tree" && . "$state" && exec bash -c "exec $(cat "$file")") >"$work/service.out" 2>"$work/service.err" &
    service=$!
    for _ in $(seq 100); do
      grep -q "listening on http://127.0.0.1:$port" "$work/service.out" && break
      sleep 0.05
    done
    grep -q "listening on" "$work/service.out" || { fail "the service did not start"; cat "$work/service.err"; }
    continue
  fi
  case $lang in
    sh) run=(bash -c '. "$1"; set -euo pipefail; . "$2"; export -p >"$1"' _ "$state" "$file") ;;
    zsh) run=(bash -c '. "$1"; exec zsh -e "$2"' _ "$state" "$file") ;;
    fish) run=(bash -c '. "$1"; exec fish "$2"' _ "$state" "$file") ;;
  esac
  if ! command -v "$lang" >/dev/null && [ "$lang" != sh ]; then
    echo "  ($lang is not installed: not run)"
    continue
  fi
  if ! (cd "$work/tree" && "${run[@]}") >"$work/out" 2>"$work/err"; then
    fail "this block fails as written:"
    cat "$file"
    echo "--- its output:"
    cat "$work/out" "$work/err"
  fi
done
for first in "${!skipped[@]}"; do
  [ -n "${used[$first]+set}" ] || fail "README.md has no block '$first' any more: update the list"
done
[ $ran -gt 0 ] || fail "no block ran"
[ $failures -eq 0 ] && echo "all $ran blocks ran as written"
[ $failures -eq 0 ]
