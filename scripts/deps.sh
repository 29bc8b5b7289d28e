#!/usr/bin/env bash
# Installs the Debian packages that are missing, skipping those already present.
#   scripts/deps.sh run    what building and running the tool needs (./run.sh)
#   scripts/deps.sh test   that, and what the tests, the fuzzing and the benchmarks need (./test.sh)
# The test set is never installed for a person who only runs the tool: it holds a Kerberos KDC and admin
# server (services that start on install and write a default realm into /etc/krb5.conf), Xvfb, a keyring
# daemon, FreeTDS and clang.
set -euo pipefail

run_packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev libqt6svg6 qcoro-qt6-dev
  rapidjson-dev libssl-dev libkrb5-dev libsecret-1-dev libpcre2-dev libfontconfig-dev
  fonts-inter fonts-dejavu-core
  xclip xsel xdg-utils
)
test_packages=(
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev
  xvfb xauth x11-utils xdotool libxcb1-dev
  dbus dbus-x11 gnome-keyring libsecret-tools
  freetds-bin openssl python3 netbase
  krb5-kdc krb5-admin-server krb5-user
)

case "${1:-}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
# sudo drops DEBIAN_FRONTEND from the environment, so it is passed on the command line: without it the
# Kerberos packages ask for a realm on the terminal.
as_root=(env DEBIAN_FRONTEND=noninteractive)
[ "$(id -u)" -ne 0 ] && as_root=(sudo env DEBIAN_FRONTEND=noninteractive)
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
