#!/usr/bin/env bash
# Builds the library and its tests and runs the whole suite with ctest.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DVESTA_BUILD_BENCH=ON >/dev/null
cmake --build build -j"$(nproc)"

# --- sound server for the audio and MIDI tests ---
# --- end of sound server ---

ctest --test-dir build -j"$(nproc)" --output-on-failure --timeout 600
