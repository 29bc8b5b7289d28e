#!/usr/bin/env bash
# Builds the benchmarks in an optimised build and runs the one named (default: all of them).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh test
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARLEND_BENCH=ON >/dev/null
cmake --build build/bench --target "${1:-all}"
for program in build/bench/bench/${1:-*_bench}; do
  [ -x "$program" ] && "$program" "${@:2}"
done
