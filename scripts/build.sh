#!/usr/bin/env bash
# Configures and builds into BUILD_DIR (default: build) with every core. Extra arguments go to CMake;
# BUILD_TARGETS (space-separated) builds only those targets instead of everything.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${BUILD_DIR:-build}"
generator=()
command -v ninja >/dev/null && [ ! -f "$build_dir/Makefile" ] && generator=(-G Ninja)
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
export CCACHE_BASEDIR="$(pwd)"
cmake -S . -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
