#!/usr/bin/env bash
# Installs what is missing, builds the release build and starts Quarlend SQL Vellamont.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh run
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target quarlend-sql-vellamont
exec build/release/quarlend-sql-vellamont "$@"
