#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job: one spring's impulse response to a WAV file.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir="${BUILD_DIR:-build}"
"$build_dir/spring-demo" "${1:-spring-impulse.wav}"
