#!/usr/bin/env bash
# How long Quarlend SQL Vellamont takes to put its window on the screen, measured from outside: from the start
# of the process until its window is mapped on a private X server, against a bare Qt Widgets program that
# shows an empty main window. The median of 20 starts of each and their ratio, and the ratio of the fastest
# starts. The tool starts with a user's worth of saved lists, so that reading and showing them counts.
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/deps.sh test
runs=20

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target quarlend-sql-vellamont >/dev/null
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUARLEND_BENCH=ON >/dev/null
cmake --build build/bench --target bare_window window_mapped >/dev/null

scratch=$(mktemp -d)
xvfb=
program=
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null && wait "$program" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$scratch/display" ] && break
  sleep 0.1
done
if [ ! -s "$scratch/display" ]; then
  echo "Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
display=:$(head -n1 "$scratch/display")

# A lists file of 200 lists of 3 to 12 databases each, on a few servers, every sign-in kind, half of them
# with a script, in the form the tool writes it.
write_lists() {
  python3 - "$1" <<'PY'
import json, sys
sign_ins = ["Entra", "Windows", "SqlLogin"]
lists = []
for n in range(200):
    databases = []
    for d in range(3 + n % 10):
        target = {"server": f"sql-{(n + d) % 7:02d}.corp.example", "database": f"Tenant{n:03d}_{d:02d}",
                  "signIn": sign_ins[(n + d) % 3], "trustServerCertificate": d % 2 == 0}
        if target["signIn"] == "SqlLogin":
            target["userName"] = f"runner{d}"
        databases.append(target)
    entry = {"name": f"Customer list {n:03d}", "databases": databases,
             "options": {"stopOnFirstError": n % 2 == 0, "transactionPerDatabase": n % 3 == 0,
                         "timeoutSeconds": 30, "atATime": 8, "maxRows": 1000}}
    if n % 2 == 0:
        entry["script"] = f"/srv/scripts/maintenance-{n:03d}.sql"
    lists.append(entry)
with open(sys.argv[1], "w", encoding="utf-8") as f:
    json.dump({"lists": lists}, f, indent=2)
PY
}
write_lists "$scratch/lists.json"

# Adds to the file the milliseconds from the start of the program until its window of that title is mapped,
# as seen by a watcher on the display that is listening before the program starts. Each start has a home and
# XDG folders of its own, and no session bus: nothing of the user's is read or written.
start_once() {
  local times=$1 title=$2 home began ended watcher
  shift 2
  home=$(mktemp -d "$scratch/home.XXXXXX")
  mkdir -p "$home/runtime" "$home/.local/share/Quarlend" && chmod 700 "$home/runtime"
  cp "$scratch/lists.json" "$home/.local/share/Quarlend/vellamont-desktop.json"
  DISPLAY="$display" build/bench/bench/window_mapped "$title" >"$scratch/mapped" &
  watcher=$!
  until grep -q ready "$scratch/mapped" 2>/dev/null; do
    kill -0 "$watcher" 2>/dev/null || { echo "the window watcher did not start" >&2; exit 1; }
    sleep 0.005
  done
  began=$(date +%s%N)
  env DISPLAY="$display" QT_QPA_PLATFORM=xcb HOME="$home" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" XDG_STATE_HOME="$home/.local/state" \
    XDG_RUNTIME_DIR="$home/runtime" DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-bus" \
    "$@" >/dev/null 2>&1 &
  program=$!
  if ! wait "$watcher"; then
    exit 1
  fi
  ended=$(tail -n1 "$scratch/mapped")
  kill "$program" && wait "$program" 2>/dev/null || true
  program=
  echo $(((ended - began) / 1000000)) >>"$times"
}

median() {
  sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

fastest() {
  sort -n "$1" | head -n1
}

for _ in $(seq "$runs"); do
  start_once "$scratch/bare.times" "Bare Qt window" build/bench/bench/bare_window
  start_once "$scratch/text.times" "Bare Qt window" build/bench/bench/bare_window --text
  start_once "$scratch/tool.times" "Quarlend SQL Vellamont" build/release/quarlend-sql-vellamont
done
bare=$(median "$scratch/bare.times")
text=$(median "$scratch/text.times")
tool=$(median "$scratch/tool.times")
echo "bare Qt window:          ${bare} ms (median of $runs)"
echo "  with a line of text:   ${text} ms (median of $runs)"
echo "Quarlend SQL Vellamont:  ${tool} ms (median of $runs)"
# The fastest starts say what each program costs with the least of the rest of the machine's load in it.
awk -v tool="$tool" -v bare="$bare" -v text="$text" \
    -v toolFastest="$(fastest "$scratch/tool.times")" -v bareFastest="$(fastest "$scratch/bare.times")" 'BEGIN {
  printf "ratio:                   %.2f (aim: 1.5 or less)\n", tool / bare
  printf "  to the window with text: %.2f\n", tool / text
  printf "  of the fastest starts:   %.2f (%d ms to %d ms)\n", toolFastest / bareFastest, toolFastest, bareFastest
}'
