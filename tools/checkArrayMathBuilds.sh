#!/usr/bin/env bash
# Builds tools/arrayMathBuilds.cpp with the flags of the baseline, avx and avx2 library builds
# and checks that the three give the same bytes.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
common=(-std=c++20 -O3 -DNDEBUG -Wall -Wextra -ffp-contract=off -fno-fast-math -I"$src/core")
files=("$src/tools/arrayMathBuilds.cpp" "$src/core/runtime/arrayMath.cpp"
       "$src/core/runtime/pooled_allocator.cpp" "$src/core/platform/alignedMemory.cpp")
declare -A flags=([baseline]="" [avx]="-mavx" [avx2]="-mavx2 -mfma")
for b in baseline avx avx2; do
  # shellcheck disable=SC2086
  g++ "${common[@]}" ${flags[$b]} "${files[@]}" -o "$out/$b"
  "$out/$b" > "$out/$b.bin"
done
wc -c < "$out/baseline.bin" | xargs echo "result bytes:"
cmp "$out/baseline.bin" "$out/avx.bin"
cmp "$out/baseline.bin" "$out/avx2.bin"
echo "baseline, avx and avx2 results are identical"
