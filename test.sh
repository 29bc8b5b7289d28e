#!/usr/bin/env bash
# Installs what is missing, builds the test build (AddressSanitizer + UBSan) and runs every test.
#   ./test.sh [ctest options]   every test once, then a bounded fuzzing run
#   ./test.sh --stress N        every test N times, twice as many at once as there are cores, in random order,
#                               to shake out hangs and races (no fuzzing)
set -euo pipefail
cd "$(dirname "$0")"

jobs=$(nproc)
stress=0
if [ "${1:-}" = "--stress" ]; then
  case "${2:-}" in
    ''|*[!0-9]*|0) echo "usage: $0 --stress N (N a whole number above 0)" >&2; exit 2 ;;
  esac
  stress=$2
  shift 2
  jobs=$((2 * $(nproc)))
  set -- --repeat "until-fail:$stress" --schedule-random "$@"
fi

./scripts/deps.sh test
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug \
      -DQUARLEND_SANITIZE=ON -DQUARLEND_TESTS=ON -DQUARLEND_BENCH=ON >/dev/null
cmake --build build/test

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export QT_QPA_PLATFORM=offscreen
# Clipboard and window tests need an X server; Xvfb serves on a free display for this run only.
# The secret store tests (labels keyring*) run afterwards, each kind on a session bus of its own, and so do the
# tests that need an unprivileged user (label unprivileged).
# Here the session bus is an address that answers nothing: without one, D-Bus starts a daemon for the display
# at the first ask, and test processes that ask at once race to start it.
DBUS_SESSION_BUS_ADDRESS="unix:path=$(mktemp -u)" xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
  ctest --test-dir build/test --output-on-failure -j "$jobs" -LE '^(keyring|unprivileged)' "$@"

# Secret Service tests: gnome-keyring on a private session bus, its keyring and sockets in a throw-away
# folder, so the user's own keyring is never reached; then a bus with no Secret Service at all (no
# service files, so nothing is started on demand).
keyring_home=$(mktemp -d)
trap 'rm -rf "$keyring_home"' EXIT
mkdir -m 700 "$keyring_home/data" "$keyring_home/run"
cat > "$keyring_home/no-services.conf" <<'CONF'
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
# An empty keyring password would make gnome-keyring ask through a prompter: a throw-away one instead.
XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home/run" QUARLEND_TEST_SECRET_SERVICE=private \
  dbus-run-session -- bash -c '
    printf "throw-away" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    exec ctest --test-dir build/test --output-on-failure -L "^keyring$" "$@"' keyring-tests "$@"
QUARLEND_TEST_SECRET_SERVICE=none \
  dbus-run-session --config-file="$keyring_home/no-services.conf" -- \
  ctest --test-dir build/test --output-on-failure -j "$jobs" -L '^keyring-unavailable$' "$@"

# Root reads and writes every file, so the tests of files that cannot be read or written skip themselves as root
# (as CI runs): then they run once more as the unprivileged user nobody, in a fresh environment of their own.
# ctest writes its logs where it starts, so it starts in a folder of nobody's that takes in the build's tests.
if [ "$(id -u)" -eq 0 ]; then
  unprivileged=$(mktemp -d)
  trap 'rm -rf "$keyring_home" "$unprivileged"' EXIT
  echo "subdirs(\"$PWD/build/test\")" > "$unprivileged/CTestTestfile.cmake"
  chown -R nobody:nogroup "$unprivileged"
  as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups --reset-env)
  if ! "${as_nobody[@]}" test -r build/test/CTestTestfile.cmake; then
    echo "The user nobody cannot read $PWD/build/test: every folder above it must let others in (o+x)." >&2
    exit 1
  fi
  "${as_nobody[@]}" env HOME="$unprivileged" ASAN_OPTIONS="$ASAN_OPTIONS" UBSAN_OPTIONS="$UBSAN_OPTIONS" \
    QT_QPA_PLATFORM=offscreen DBUS_SESSION_BUS_ADDRESS="unix:path=$(mktemp -u)" \
    ctest --test-dir "$unprivileged" --output-on-failure -j "$jobs" -L '^unprivileged$' "$@"
fi

# The token stream, JSON bodies, project files and the browser's redirect come from servers, networks, users and
# local programs: a bounded fuzzing run of every fuzz target every time.
if [ "$stress" -eq 0 ]; then
  ./scripts/fuzz.sh "${QUARLEND_FUZZ_SECONDS:-60}"
fi
