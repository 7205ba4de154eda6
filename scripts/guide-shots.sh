#!/usr/bin/env bash
# Takes the user guide's screenshots again into docs/images (or the folder given as $1): builds
# the shot program and the virtual chip into build/ and runs the program offscreen, where it
# drives a window of 1366 x 768 against the virtual chip.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-docs/images}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target senvik_guide_shots senvik_virtual_chip
QT_QPA_PLATFORM=offscreen SENVIK_VIRTUAL_CHIP="$PWD/build/senvik-virtual-chip" ./build/senvik-guide-shots "$out"
