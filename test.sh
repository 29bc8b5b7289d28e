#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer + UBSan) and runs every test.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/deps.sh
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DQUARLEND_SANITIZE=ON -DQUARLEND_TESTS=ON -DQUARLEND_BENCH=ON >/dev/null
cmake --build build/test

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# Clipboard and window tests need an X server; Xvfb serves on a free display for this run only.
xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  ctest --test-dir build/test --output-on-failure -j "$(nproc)" "$@"

# The token stream parser reads whatever a server or a network sends: a bounded fuzzing run every time.
./scripts/fuzz.sh "${QUARLEND_FUZZ_SECONDS:-60}"
