#!/usr/bin/env bash
# Builds the state-chunk fuzzer with clang (libFuzzer, AddressSanitizer + UBSan, coverage over the
# whole plug-in library) and runs it from the regression corpus.
#
#   tests/fuzz/run-fuzzer.sh [SECONDS] [extra libFuzzer options...]
#
# BUILD_DIR chooses the build folder (default build-fuzz). New inputs go to BUILD_DIR/fuzz-corpus;
# a crashing input is written to BUILD_DIR/fuzz-artifacts. Copy such an input into
# tests/fuzz/corpus/ once it is fixed, so the regression test keeps it.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds="${1:-300}"
shift || true
build_dir="${BUILD_DIR:-build-fuzz}"

export CC=clang CXX=clang++ CCACHE_BASEDIR="$(pwd)"
generator=()
command -v ninja >/dev/null && [ ! -f "$build_dir/Makefile" ] && generator=(-G Ninja)
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQUILLANE_FUZZ=ON \
    -DQUILLANE_SANITIZE=address -DQUILLANE_BENCH=OFF -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
cmake --build "$build_dir" --target quillane-state-fuzzer -j "${FUZZ_JOBS:-8}"

mkdir -p "$build_dir/fuzz-corpus" "$build_dir/fuzz-artifacts"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$build_dir/tests/quillane-state-fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 \
    -artifact_prefix="$build_dir/fuzz-artifacts/" -print_final_stats=1 "$@" \
    "$build_dir/fuzz-corpus" tests/fuzz/corpus
