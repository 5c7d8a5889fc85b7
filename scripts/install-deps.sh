#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the benchmarks need. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ninja-build ccache
  juce-modules-source
  libgtest-dev libgmock-dev libbenchmark-dev
  # what JUCE's GUI, graphics and audio modules link on Linux
  libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev
  libxcursor-dev libxcomposite-dev libasound2-dev libcurl4-openssl-dev
  zlib1g-dev libpng-dev libjpeg-dev
  # the editor's two typefaces, which the build embeds in the plug-in
  fonts-adf-gillius fonts-inconsolata
  # editor tests under a virtual display
  xvfb xauth
  # real-host tests: the LV2 host, a JACK server and its tools
  jalv jackd2 jack-tools lilv-utils sox
  # quillane-host reads WAV files through libsndfile
  libsndfile1-dev
  # the LV2 core bundle, so lv2info can name the plug-in's class; jack_capture records jalv's output
  lv2-dev jack-capture
  # the state-chunk fuzzer (tests/fuzz/run-fuzzer.sh) needs clang's libFuzzer
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
