#!/usr/bin/env bash
# Builds a fuzzer with clang (libFuzzer, AddressSanitizer + UBSan, coverage over the whole plug-in
# library) and runs it from its regression corpus.
#
#   tests/fuzz/run-fuzzer.sh [state|preset] [SECONDS] [extra libFuzzer options...]
#
# "state" (the default) fuzzes state chunks from tests/fuzz/corpus/; "preset" fuzzes preset files
# and typed preset names from tests/fuzz/preset-corpus/.
#
# BUILD_DIR chooses the build folder (default build-fuzz). New inputs go to BUILD_DIR/fuzz-corpus
# (preset: preset-fuzz-corpus), or to FUZZ_NEW_CORPUS when set; every input found there is run
# again at the start, so a run takes longer than SECONDS once that folder has grown. A crashing
# input is written to BUILD_DIR/fuzz-artifacts (preset: preset-fuzz-artifacts). Copy such an input
# into the target's corpus folder once it is fixed, so the regression test keeps it.
set -euo pipefail
cd "$(dirname "$0")/../.."
target=state
case "${1:-}" in
    state|preset) target="$1"; shift ;;
esac
if [ "$target" = preset ]; then
    fuzzer=quillane-preset-fuzzer corpus=tests/fuzz/preset-corpus work=preset-fuzz
else
    fuzzer=quillane-state-fuzzer corpus=tests/fuzz/corpus work=fuzz
fi
seconds="${1:-300}"
shift || true
build_dir="${BUILD_DIR:-build-fuzz}"

export CC=clang CXX=clang++ CCACHE_BASEDIR="$(pwd)"
generator=()
command -v ninja >/dev/null && [ ! -f "$build_dir/Makefile" ] && generator=(-G Ninja)
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DQUILLANE_FUZZ=ON \
    -DQUILLANE_SANITIZE=address -DQUILLANE_BENCH=OFF -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
cmake --build "$build_dir" --target "$fuzzer" -j "${FUZZ_JOBS:-8}"

new_corpus="${FUZZ_NEW_CORPUS:-$build_dir/$work-corpus}"
mkdir -p "$new_corpus" "$build_dir/$work-artifacts"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# Inputs may grow to twice the reader's 1 MiB size cap, far past every other cap (notes, counts,
# nesting); libFuzzer lengthens them gradually, so most runs stay small and fast.
"$build_dir/tests/$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=2097152 \
    -dict=tests/fuzz/tree.dict -artifact_prefix="$build_dir/$work-artifacts/" -print_final_stats=1 "$@" \
    "$new_corpus" "$corpus"
