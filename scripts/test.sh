#!/usr/bin/env bash
# Installs what is needed, builds and runs every test: the full suite, then every test program
# again under AddressSanitizer+UndefinedBehaviorSanitizer (window tests included, offscreen), and
# the pipeline and stage tests under ThreadSanitizer. Warnings in our code are errors here.
# Each stage prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
export QT_QPA_PLATFORM=offscreen
supp="$PWD/tests/support/sanitizers"

# The compiler cache hashes paths below the checkout relative to it and leaves the working
# directory out, so a fresh clone in another folder reuses what an earlier one compiled.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true

stage() {  # stage NAME COMMAND...
  local TIMEFORMAT="== $1: %0R s (CPU: user %0U s, system %0S s)"
  shift
  time "$@"
}

# Every build here compiles each target's sources in batches (unity builds, see CMakeLists.txt)
# and with line tables only (-g1): stack traces keep their file names and lines, and the compiler
# does not spend a third of its time on full debug information. The tests mostly wait on timers,
# pipes and the virtual chip, so ctest runs four at a time on two cores.
unity=(-DCMAKE_UNITY_BUILD=ON -DCMAKE_UNITY_BUILD_BATCH_SIZE=16)

stage "plain build" bash scripts/build.sh build -DSENVIK_WERROR=ON "${unity[@]}" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG"
stage "plain ctest" ctest --test-dir build --output-on-failure -j 4

checking_build() {  # checking_build DIR SANITIZERS TARGETS...
  local dir=$1 san=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSENVIK_SANITIZE="$san" -DSENVIK_BUILD_BENCH=OFF \
    -DSENVIK_WERROR=ON "${unity[@]}" -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
  cmake --build "$dir" -j "$(nproc)" --target "$@"
}

# Only what the tests need: the plain build already built the program, the benchmarks and the rest.
stage "address build" checking_build build-address address,undefined senvik_tests
stage "address ctest" env ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
  LSAN_OPTIONS=suppressions="$supp/lsan.supp" UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir build-address --output-on-failure -LE '^package$' -j 4

# The core and processors tests, each layer's in one program (tests/CMakeLists.txt).
stage "thread build" checking_build build-thread thread senvik_core_tests senvik_processors_tests senvik_virtual_chip
stage "thread ctest" env TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-thread --output-on-failure -L '^(core|processors)$' -j 4
