#!/usr/bin/env bash
# Installs the Debian packages that are missing, skipping those already present.
#   scripts/deps.sh run    what building and running the tool needs (./run.sh)
#   scripts/deps.sh test   that, and what the tests, the fuzzing and the benchmarks need (./test.sh)
# The test set is never installed for a person who only runs the tool: it holds a Kerberos KDC and admin
# server, Xvfb, a keyring daemon, FreeTDS and clang. The tests run their own KDC and keyring; none of these
# services is left started or enabled. Every other package's services are left as the package sets them.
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

installed() { dpkg-query -W -f='${db:Status-Status} ${binary:Package}\n' | sed -n 's/^installed //p' | sort; }

# The tests start the services they need themselves, in folders of their own; the packages that bring them would
# start theirs at once and enable them for every boot and every user login (the KDC, the Kerberos admin server,
# the keyring's and its SSH agent's user sockets), and the Kerberos packages write /etc/krb5.conf with a guessed
# default realm. While packages are installed, a policy-rc.d keeps services from starting then (nothing is started
# behind the person's back); afterwards, whatever these packages enabled, when this script installed them, is
# disabled again and a krb5.conf that was not there before is taken away. What other packages enable for the next
# boot, the system D-Bus among them, is left as they set it.
own_service_packages=(krb5-kdc krb5-admin-server gnome-keyring gcr)
leave_disabled() {
  local files instance unit
  files=$(dpkg-query -L "$@" 2>/dev/null || true)
  for instance in system user; do
    for unit in $(grep -oP "^/(usr/)?lib/systemd/$instance/\K[^/]+\$" <<<"$files"); do
      if ! command -v systemctl >/dev/null; then
        # The packages' scripts link the unit into /etc/systemd even where systemctl is missing.
        if [ -d "/etc/systemd/$instance" ]; then "${as_root[@]}" find "/etc/systemd/$instance" -lname "*/$unit" -delete; fi
      elif [ "$instance" = system ]; then
        if [ "$(systemctl is-enabled "$unit" 2>/dev/null)" = enabled ]; then "${as_root[@]}" systemctl disable -q "$unit"; fi
      elif [ "$(systemctl --global is-enabled "$unit" 2>/dev/null)" = enabled ]; then
        "${as_root[@]}" systemctl --global disable -q "$unit"
      fi
    done
  done
  for unit in $(grep -oP '^/etc/init\.d/\K[^/]+$' <<<"$files"); do
    "${as_root[@]}" update-rc.d "$unit" disable >/dev/null 2>&1 || true
  done
}

before=$(installed)
had_krb5_conf=0
[ -e /etc/krb5.conf ] && had_krb5_conf=1
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | "${as_root[@]}" install -m 755 /dev/stdin "$policy"
  trap '"${as_root[@]}" rm -f "$policy"' EXIT
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
own_added=()
for p in $(comm -13 <(echo "$before") <(installed)); do
  if [[ " ${own_service_packages[*]} " == *" ${p%%:*} "* ]]; then own_added+=("$p"); fi
done
if [ ${#own_added[@]} -gt 0 ]; then leave_disabled "${own_added[@]}"; fi
if [ "$had_krb5_conf" -eq 0 ]; then "${as_root[@]}" rm -f /etc/krb5.conf; fi
