#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the full suite, then the pipeline tests
# again under AddressSanitizer+UndefinedBehaviorSanitizer and under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen

bash scripts/build.sh build
ctest --test-dir build --output-on-failure -j 2

pipeline_targets=()
for f in tests/core/test_*.cpp tests/processors/test_*.cpp; do
  [ -e "$f" ] && pipeline_targets+=("$(basename "${f%.cpp}")")
done
if [ ${#pipeline_targets[@]} -gt 0 ]; then
  for san in address,undefined thread; do
    dir="build-${san%%,*}"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSENVIK_SANITIZE="$san" -DSENVIK_BUILD_BENCH=OFF >/dev/null
    cmake --build "$dir" -j "$(nproc)" --target senvik_virtual_chip "${pipeline_targets[@]}"
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
      ctest --test-dir "$dir" --output-on-failure -L '^(core|processors)$' -j 2
  done
fi
