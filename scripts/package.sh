#!/usr/bin/env bash
# Builds the Debian package keyloft_<version>_amd64.deb with CPack, in the build folder.
#   scripts/package.sh           a Release build of the application alone in build/pkg
#   scripts/package.sh <build>   an existing build as it is configured (CI passes its Release build)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
if [[ $# -eq 0 ]]; then
    build=build/pkg
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYLOFT_TESTS=OFF -DKEYLOFT_BENCH=OFF
else
    build=$1
    [[ -f "$build/CPackConfig.cmake" ]] || { echo "package: $build is not a configured build" >&2; exit 2; }
fi
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/keyloft_*.deb
(cd "$build" && cpack -G DEB)
ls "$build"/keyloft_*_amd64.deb
