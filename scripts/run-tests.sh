#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test suite. Editor tests run on a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir="${BUILD_DIR:-build}"
jobs="$(nproc)"
# Every test that touches presets makes its own HOME; this keeps stray ones out of the user's.
export HOME="$(mktemp -d)"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -LE editor
if ctest --test-dir "$build_dir" -N -L editor | grep -q "Total Tests: [1-9]"; then
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --test-dir "$build_dir" --output-on-failure -j "$jobs" -L editor
fi
