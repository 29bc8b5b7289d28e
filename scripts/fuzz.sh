#!/usr/bin/env bash
# Builds the token reader fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer)
# in build/fuzz and runs it for a bounded time over the committed seed corpus.
# Usage: scripts/fuzz.sh [seconds]    (60 by default)
# New inputs go to build/fuzz/corpus; a crash, hang or leak leaves its input in build/fuzz and fails.
set -euo pipefail

seconds="${1:-60}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARLEND_TESTS=ON -DQUARLEND_FUZZ=ON > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" --target sqlclient_token_reader_fuzz -j4

mkdir -p "$build/corpus"
"$build/tests/sqlclient/sqlclient_token_reader_fuzz" \
  -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$build/" "$build/corpus" "$root/tests/sqlclient/fuzz/corpus"
