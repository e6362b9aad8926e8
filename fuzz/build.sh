#!/usr/bin/env bash
# Builds the fuzz targets with clang 16 and the sanitizers into build-fuzz/
# (or $QUARN_FUZZ_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${QUARN_FUZZ_BUILD_DIR:-$root/build-fuzz}"
cmake -S "$root/fuzz" -B "$out" -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
cmake --build "$out" -j"$(nproc)" "$@"
