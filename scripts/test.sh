#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the full suite, then every test program
# again under AddressSanitizer+UndefinedBehaviorSanitizer (window tests included, offscreen), and
# the pipeline and stage tests under ThreadSanitizer. Warnings in our code are errors here.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
supp="$PWD/tests/support/sanitizers"

bash scripts/build.sh build -DSENVIK_WERROR=ON
ctest --test-dir build --output-on-failure -j 2

checking_build() {  # checking_build DIR SANITIZERS TARGETS...
  local dir=$1 san=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSENVIK_SANITIZE="$san" -DSENVIK_BUILD_BENCH=OFF \
    -DSENVIK_WERROR=ON >/dev/null
  cmake --build "$dir" -j "$(nproc)" "$@"
}

checking_build build-address address,undefined
ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 LSAN_OPTIONS=suppressions="$supp/lsan.supp" \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-address --output-on-failure -LE '^package$' -j 2

pipeline_targets=(senvik_virtual_chip)
for f in tests/core/*/test_*.cpp tests/processors/test_*.cpp; do
  [ -e "$f" ] && pipeline_targets+=("$(basename "${f%.cpp}")")
done
checking_build build-thread thread --target "${pipeline_targets[@]}"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-thread --output-on-failure -L '^(core|processors)$' -j 2
