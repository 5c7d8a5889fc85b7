#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test suite: the release build (unit, host and, on a
# virtual display, editor tests), then the same tests under AddressSanitizer+UBSan, the thread-safety
# tests under ThreadSanitizer, and a bounded run of each fuzzer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs="$(nproc)"
root="$(pwd)"
build_dir="${BUILD_DIR:-build}"

# run_ctest DIR SKIP_LABELS ARGS...: every test of DIR but those labelled SKIP_LABELS (a regex); the
# editor-labelled ones run on a virtual display.
run_ctest() {
  local dir="$1" skip="$2"; shift 2
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --no-tests=ignore -LE "editor|$skip" "$@"
  if ctest --test-dir "$dir" -N -L editor -LE "$skip" "$@" | grep -q "Total Tests: [1-9]"; then
    xvfb-run -a -s "-screen 0 1280x1024x24" \
      ctest --test-dir "$dir" --output-on-failure -j "$jobs" --no-tests=ignore -L editor -LE "$skip" "$@"
  fi
}

# Every test that touches presets makes its own HOME; this keeps stray ones out of the user's.
test_home="$(mktemp -d)"

BUILD_DIR="$build_dir" bash scripts/build.sh
HOME="$test_home" run_ctest "$build_dir" "^$"

if [ "${QUILLANE_SKIP_SANITIZERS:-0}" != 1 ]; then
  export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:halt_on_error=1"
  export LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
  export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/tests/support/tsan.supp"
  BUILD_DIR="$build_dir-asan" bash scripts/build.sh -DQUILLANE_SANITIZE=address -DQUILLANE_BENCH=OFF
  HOME="$test_home" run_ctest "$build_dir-asan" host
  BUILD_DIR="$build_dir-tsan" bash scripts/build.sh -DQUILLANE_SANITIZE=thread -DQUILLANE_BENCH=OFF
  HOME="$test_home" run_ctest "$build_dir-tsan" host -R Concurrent

  # Each fuzzer for under a minute from its regression corpus alone (clang, libFuzzer, ASan+UBSan);
  # a crash, a hang or a failed check stops the run. Longer runs: tests/fuzz/run-fuzzer.sh TARGET SECONDS.
  if [ "${QUILLANE_SKIP_FUZZ:-0}" != 1 ]; then
    for target in state preset; do
      fuzz_corpus="$(mktemp -d)"
      FUZZ_NEW_CORPUS="$fuzz_corpus" BUILD_DIR="$build_dir-fuzz" bash tests/fuzz/run-fuzzer.sh "$target" 40
      rm -rf "$fuzz_corpus"
    done
  fi
fi
