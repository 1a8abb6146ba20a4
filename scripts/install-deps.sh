#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests, the benchmarks and the demo need.
# Idempotent: when everything is present it only checks and returns.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev
  libcurl4-openssl-dev libcpp-httplib-dev libsimpleini-dev
  libespeak-ng-dev espeak-ng-data libsodium-dev libmodbus-dev libqrencode-dev
  libbenchmark-dev libgtest-dev
  fonts-wqy-zenhei
  libqt6sql6-sqlite libqt6sql6-psql postgresql libpq-dev libxlsxwriter-dev
  qt6-charts-dev qt6-multimedia-dev qt6-translations-l10n poppler-utils
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-libav libgstrtspserver-1.0-dev
  gstreamer1.0-plugins-bad  # openh264enc and h264parse: the H.264 test streams (key frames seconds apart)
  dpkg-dev file lintian
  clang libclang-rt-14-dev clang-format
  python3 unzip
  mosquitto libmosquitto-dev  # the MQTT outlet and its broker tests
  openssl  # the throw-away certificate of the TLS broker tests
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

SUDO=""
if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
echo "installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
