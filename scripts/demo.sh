#!/usr/bin/env bash
# Installs the packages, builds everything, and runs the main job on its embedded default.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh default >/dev/null
export XDG_DATA_HOME="${XDG_DATA_HOME:-$(mktemp -d /tmp/tl-demo-XXXXXX)}"
build/bin/tl_common_demo
