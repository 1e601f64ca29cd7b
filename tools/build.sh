#!/usr/bin/env bash
# Builds what a front end needs in release mode (the three library builds, the ExtIO host, the C
# header and the pkg-config file) and installs it into ./install. tools/test.sh builds in the
# same folder, so it reuses every object built here.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$PWD/install" >/dev/null
cmake --build build --target vestacore_dist -j"$(nproc)"
cmake --install build >/dev/null
echo "vestacore installed in $PWD/install:"
ls -1 "$PWD"/install/lib/libvestacore*.so "$PWD"/install/bin/VestaExtIOsource "$PWD"/install/include/vestacore.h \
  "$PWD"/install/lib/pkgconfig/vestacore.pc
