#!/usr/bin/env bash
# Installs the packages, builds everything, and runs a demo call: KVTAHostApp started as a browser
# starts it, driven over native messaging by our page-side driver (ping, "onCallbacksRegistered",
# "startCall", the events as they arrive, the media frames counted from the WebSocket on port
# 9010, "stopCall"), on the stand-in SDK's default scenario.
#   scripts/demo-call.sh [--address <callee>] [--seconds <n>]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default >/dev/null
export XDG_DATA_HOME="${XDG_DATA_HOME:-$(mktemp -d /tmp/tl-demo-XXXXXX)}"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$XDG_DATA_HOME}"
build/bin/kvta_demo_call --host "$PWD/build/bin/KVTAHostApp" "$@"
echo "The host's log: $XDG_DATA_HOME/Vantreo/"
