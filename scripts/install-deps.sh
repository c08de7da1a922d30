#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the benchmarks need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build ccache pkg-config clang libclang-rt-14-dev \
  libboost-all-dev libjsoncpp-dev libgtest-dev libgmock-dev libbenchmark-dev \
  libwebsocketpp-dev libminizip-dev zlib1g-dev libfreeimage-dev libcurl4-openssl-dev libssl-dev \
  libpacparser-dev duktape-dev libpsl-dev iproute2 \
  libspdlog-dev \
  libturbojpeg0-dev libx11-dev libxext-dev libxrandr-dev libxtst-dev libxfixes-dev libxdamage-dev libxcomposite-dev libxres-dev \
  libxcb1-dev \
  xvfb xauth xdotool x11-xserver-utils x11-apps openbox \
  sip-tester squid apache2-utils zip unzip python3 iproute2 openssl bindfs \
  chromium
