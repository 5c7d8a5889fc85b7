#!/usr/bin/env bash
# Installs what is needed, builds the plug-in formats and quillane-host (no tests or benchmarks),
# and runs the main job: the built-in test signal (a plucked burst and silence) rendered through
# the plug-in by quillane-host, written as a WAV file with the reverb tail. The first argument
# names the output file; further arguments go to `quillane-host render` (see
# `quillane-host --help`), e.g. --param drive=40, --set cutoff1=4 or --preset "Guitar - Strings 1".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_TARGETS="Quillane_VST3 Quillane_LV2 quillane-host" bash scripts/build.sh
build_dir="${BUILD_DIR:-build}"
out="${1:-quillane-render.wav}"
shift || true
"$build_dir/quillane-host" render --test-signal "$out" "$@"
echo "wrote $out"
