#!/usr/bin/env bash
# The main job: installs the packages, builds everything and runs a demo call through the host
# program (see scripts/demo-call.sh).
set -euo pipefail
exec "$(dirname "$0")/demo-call.sh" "$@"
