#!/usr/bin/env bash
# Installs what is needed, builds, and runs the main job: the built-in test signal (a plucked burst
# and silence) rendered through the plug-in by quillane-host, written as a WAV file with the reverb
# tail. The first argument names the output file; further arguments go to `quillane-host render`
# (see `quillane-host --help`), e.g. --param drive=40 or --preset "Guitar - Strings 1".
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
build_dir="${BUILD_DIR:-build}"
out="${1:-quillane-render.wav}"
shift || true
"$build_dir/quillane-host" render --test-signal "$out" "$@"
echo "wrote $out"
