#!/usr/bin/env bash
# Installs what is needed, builds and starts Senvik. Extra arguments go to the program (-s 1200 ...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build
exec ./build/senvik "$@"
