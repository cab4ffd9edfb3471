#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running Kestrova3 Bridge need.
# Only missing packages are installed; apt-get update runs once, and only when something is missing.
# Usage: tools/install-deps.sh [extra-package ...]
set -euo pipefail

packages=(
  build-essential cmake pkg-config g++
  qt6-base-dev qt6-base-private-dev libgl-dev libxcb1-dev
  libboost1.81-dev nlohmann-json3-dev libpugixml-dev
  libavahi-client-dev libqrcodegencpp-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi

# Packages installed here never start a service: the tests' Avahi daemon (avahi-daemon)
# runs only inside the tests' own network namespace, never on this machine's network. A
# policy-rc.d of our own (only while none is there) tells the packages' scripts so.
policy=/usr/sbin/policy-rc.d
own_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\n# Left by Kestrova3 Bridge tools/install-deps.sh while it installs.\nexit 101\n' |
    "${sudo_cmd[@]}" tee "$policy" >/dev/null
  "${sudo_cmd[@]}" chmod 755 "$policy"
  own_policy=1
fi
remove_policy() { if [ $own_policy = 1 ]; then "${sudo_cmd[@]}" rm -f "$policy"; fi; }
trap remove_policy EXIT

echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

# A systemd machine would still start a newly installed Avahi at the next boot or on the
# first D-Bus call: stop and disable it again (an Avahi that was there before is left alone).
if printf '%s\n' "${missing[@]}" | grep -qx avahi-daemon && [ -d /run/systemd/system ]; then
  echo "Stopping and disabling the avahi-daemon just installed (the tests run their own)"
  "${sudo_cmd[@]}" systemctl disable --now avahi-daemon.socket avahi-daemon.service || true
fi
