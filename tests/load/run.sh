#!/usr/bin/env bash
# The long form of the load test: builds the service and the driver, then runs
#  1. the normal and crash phases (default 20 s each; the first argument overrides);
#  2. the attack phase at the figures the service is built for: 3 000
#     connections trickling a head, 2 000 idle ones, four floods, and a
#     delivery endpoint whose replies never end or are gzip bombs; the honest
#     clients' p99 must stay under 100 ms, none may go unanswered, the
#     service's peak RSS must stay under 128 MiB and every acknowledged
#     schedule must be there once;
#  3. the memory attack: 100 creates with 1 MiB messages, 100 with 60 KiB
#     ones and three lists whose answers are never read; peak RSS under 128 MiB.
#  4. every kind of attacker at three times the connection cap (8 192), one
#     kind at a time, from four processes: heads that never end, keyless
#     requests answered and lingering, answers never read, bodies a byte a
#     second; at least 99 % of honest requests answered, honest p99 under
#     250 ms;
#  5. slow readers at three times the counts seen to exhaust memory: 1 500 of
#     a 100 000-record list and 1 500 of 100 records of 60 000 bytes; peak
#     RSS under 128 MiB (the creates' p99 is reported).
# Each reports the honest p50/p99, the unanswered requests and the peak RSS.
# LOAD_BEYOND=1 adds a run past the connection cap (9 000 trickling + 3 000
# idle): every honest request answered and the memory bound kept, the
# latency reported. ctest runs a short form of each in CI.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${QUARN_BUILD_DIR:-$root/build}"
seconds="${1:-20}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target load_driver quarn-tolvane-service >/dev/null
# The held connections need descriptors on both ends; the driver and the
# service raise their soft limits as far as the hard one allows.
hard=$(ulimit -Hn)
if [ "$hard" = unlimited ] || [ "$hard" -gt 65536 ]; then hard=65536; fi
ulimit -n "$hard"
driver=("$build/tests/load/load_driver" --service "$build/quarn-tolvane-service" --seconds "$seconds")
rc=0
"${driver[@]}" --clients "${LOAD_CLIENTS:-32}" --phase both || rc=1
"${driver[@]}" --phase attack --slow 3000 --idle 2000 --hostile-delivery --max-p99-ms 100 --max-rss-mib 128 || rc=1
"${driver[@]}" --phase attack --slow 0 --big-records 100 --max-rss-mib 128 || rc=1
cap=8192
for kind in trickle linger unread slow-body; do
  "${driver[@]}" --crowd "$kind" --crowd-count $((3 * cap)) --max-unanswered-pct 1 --max-p99-ms 250 \
    --max-rss-mib 128 || rc=1
done
# Honest lists share the bounded room with the crowd: a few may wait past 10 s and get a 503.
"${driver[@]}" --crowd slow-reader --crowd-count 1500 --fill 100000 --fill-bytes 100 --max-unanswered-pct 1 \
  --max-rss-mib 128 || rc=1
"${driver[@]}" --crowd slow-reader --crowd-count 1500 --fill 100 --fill-bytes 60000 --fill-char '<' \
  --max-unanswered-pct 1 --max-rss-mib 128 || rc=1
if [ "${LOAD_BEYOND:-0}" = 1 ]; then
  "${driver[@]}" --phase attack --slow 9000 --idle 3000 --hostile-delivery --max-rss-mib 128 || rc=1
fi
exit $rc
