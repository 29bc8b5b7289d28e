#!/usr/bin/env bash
# Builds every fuzz target with clang (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) in build/fuzz
# and runs them all at the same time, each for a bounded time over its committed seed corpus.
# Usage: scripts/fuzz.sh [seconds]    (60 by default)
# Each target's new inputs go to build/fuzz/corpus/<target> and its output to build/fuzz/<target>.log; a crash,
# hang or leak leaves its input as build/fuzz/<target>-crash-... (or leak-, timeout-) and fails the run.
set -euo pipefail

# Every fuzz target: its name, its folder under the build, its seed corpus under the source root.
targets=(
  "sqlclient_token_reader_fuzz tests/sqlclient tests/sqlclient/fuzz/corpus"
  "platform_json_fuzz tests/platform tests/platform/fuzz/corpus"
  "vellamont_project_fuzz tests/vellamont tests/vellamont/fuzz/corpus"
  "entra_redirect_request_fuzz tests/entra tests/entra/fuzz/corpus"
  "assistant_sse_parser_fuzz tests/assistant tests/assistant/fuzz/corpus"
  "assistant_provider_events_fuzz tests/assistant tests/assistant/fuzz/provider_events_corpus"
)

seconds="${1:-60}"
case "$seconds" in
  ''|*[!0-9]*) echo "usage: $0 [seconds]" >&2; exit 2 ;;
esac

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzz"

names=()
for entry in "${targets[@]}"; do
  read -r name _ <<<"$entry"
  names+=("$name")
done

# No precompiled headers here: the instrumented libraries are built with other options than the rest, and
# clang refuses a precompiled header made with different ones.
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUARLEND_TESTS=ON -DQUARLEND_FUZZ=ON -DCMAKE_DISABLE_PRECOMPILE_HEADERS=ON > "$build.configure.log" 2>&1 \
  || { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" --target "${names[@]}" -j4

pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true' INT TERM
for entry in "${targets[@]}"; do
  read -r name folder seeds <<<"$entry"
  mkdir -p "$build/corpus/$name"
  "$build/$folder/$name" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build/$name-" "$build/corpus/$name" "$root/$seeds" > "$build/$name.log" 2>&1 &
  pids+=("$!")
done

failed=()
for i in "${!names[@]}"; do
  if ! wait "${pids[$i]}"; then
    failed+=("${names[$i]}")
  fi
done

for name in "${names[@]}"; do
  echo "== $name"
  grep -E '^(stat::|Done [0-9]+ runs)' "$build/$name.log" || true
done
if ((${#failed[@]})); then
  for name in "${failed[@]}"; do
    echo "== $name failed; the end of $build/$name.log:" >&2
    tail -n 40 "$build/$name.log" >&2
  done
  echo "fuzzing failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzzing passed: ${names[*]}"
