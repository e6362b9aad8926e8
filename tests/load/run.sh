#!/usr/bin/env bash
# The long form of the load test: builds the service and the driver, then
# runs the three phases (default 20 s each; the first argument overrides); the
# attack phase must keep the honest p99 under 100 ms and the service under 128 MiB.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${QUARN_BUILD_DIR:-$root/build}"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target load_driver quarn-tolvane-service >/dev/null
exec "$build/tests/load/load_driver" --service "$build/quarn-tolvane-service" --seconds "${1:-20}" --clients "${LOAD_CLIENTS:-32}" \
  --phase all --max-p99-ms 100 --max-rss-mib 128
