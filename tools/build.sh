#!/usr/bin/env bash
# Builds everything in release mode and installs the three library builds into ./install.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PWD/install" >/dev/null
cmake --build build-release -j"$(nproc)"
cmake --install build-release >/dev/null
echo "vestacore installed in $PWD/install/lib:"
ls -1 "$PWD"/install/lib/libvestacore*.so
