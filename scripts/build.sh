#!/usr/bin/env bash
# Configures and builds Senvik into build/ (or the directory given as $1), one object per source
# and with full debug information, also where the test script built in batches before; further
# arguments go to cmake and win over these.
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_UNITY_BUILD=OFF \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g -DNDEBUG" "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
